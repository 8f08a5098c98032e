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

inline const QString LibraryId = QStringLiteral("{7C8128ED-6B15-46BD-B2CA-444B74B25AC0}");
inline const QString InterfaceId = QStringLiteral("{CE7A7934-3531-425F-B6A7-06C6EA60D23F}");
inline const QString ClassId = QStringLiteral("{203C281F-D41C-4F4C-9DBE-4660C082FFBF}");

// The introspection document with the library's identifiers as annotations; what a
// registration run installs as the interface file.
QByteArray introspectionXml();
} // namespace Automation
