#pragma once

#include <QString>

// Names under which the automation object is reached on the session bus. Header-only: the
// server, parcelwick-send and the tests share them without linking one another.
namespace Automation {
inline const QString ServiceName = QStringLiteral("Parcelwick.MessageSender"); // also the ProgID
inline const QString ObjectPath = QStringLiteral("/MessageSender");
inline const QString InterfaceName = QStringLiteral("Parcelwick.IMessageSender");
inline const QString ErrorFailed = QStringLiteral("Parcelwick.Error.Failed");
} // namespace Automation
