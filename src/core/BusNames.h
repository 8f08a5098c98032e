#pragma once

#include "protocol/BusNames.h"

#include <QString>

namespace parcelwick::core {

// Names under which the automation object is reached on the session bus, as the Qt side uses
// them. The texts live in protocol/BusNames.h, which parcelwick-send shares without Qt.
namespace Automation {
inline const QString ServiceName = QString(QLatin1String(protocol::AutomationBus::ServiceName)); // also the ProgID
inline const QString ObjectPath = QString(QLatin1String(protocol::AutomationBus::ObjectPath));
inline const QString InterfaceName = QString(QLatin1String(protocol::AutomationBus::InterfaceName));
inline const QString QueueInterfaceName = QString(QLatin1String(protocol::AutomationBus::QueueInterfaceName));
inline const QString ErrorFailed = QString(QLatin1String(protocol::AutomationBus::ErrorFailed));
inline const QString ErrorNoSuchUser = QString(QLatin1String(protocol::AutomationBus::ErrorNoSuchUser));
inline const QString ErrorAccessDenied = QString(QLatin1String(protocol::AutomationBus::ErrorAccessDenied));
inline const QString BusErrorAccessDenied = QString(QLatin1String(protocol::AutomationBus::BusErrorAccessDenied));
inline const QString BusErrorLimitsExceeded = QString(QLatin1String(protocol::AutomationBus::BusErrorLimitsExceeded));
inline const QString BusErrorUnknownMethod = QString(QLatin1String(protocol::AutomationBus::BusErrorUnknownMethod));
inline const QString BusErrorInvalidArgs = QString(QLatin1String(protocol::AutomationBus::BusErrorInvalidArgs));
} // namespace Automation

} // namespace parcelwick::core
