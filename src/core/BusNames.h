#pragma once

#include "protocol/BusNames.h"

#include <QString>

// Names under which the automation object is reached on the session bus, as the Qt side uses
// them. The texts live in protocol/BusNames.h, which parcelwick-send shares without Qt.
namespace Automation {
inline const QString ServiceName = QString(QLatin1String(AutomationBus::ServiceName)); // also the ProgID
inline const QString ObjectPath = QString(QLatin1String(AutomationBus::ObjectPath));
inline const QString InterfaceName = QString(QLatin1String(AutomationBus::InterfaceName));
inline const QString QueueInterfaceName = QString(QLatin1String(AutomationBus::QueueInterfaceName));
inline const QString ErrorFailed = QString(QLatin1String(AutomationBus::ErrorFailed));
} // namespace Automation
