#pragma once

#include <QString>

// Names under which the automation object is reached on the session bus. parcelwick-send
// includes this header without linking the automation library: keep everything here
// header-only except introspectionXml(), which the client never calls.
namespace Automation {
inline const QString ServiceName = QStringLiteral("Parcelwick.MessageSender"); // also the ProgID
inline const QString ObjectPath = QStringLiteral("/MessageSender");
inline const QString InterfaceName = QStringLiteral("Parcelwick.IMessageSender");
inline const QString ErrorFailed = QStringLiteral("Parcelwick.Error.Failed");

// The library's, interface's and class's identifiers are annotations of the introspection
// document (Parcelwick.IMessageSender.xml), where registration publishes them.

// The introspection document with the library's identifiers as annotations; what a
// registration run installs as the interface file.
QByteArray introspectionXml();
} // namespace Automation
