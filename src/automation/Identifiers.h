#pragma once

#include "core/BusNames.h"

#include <QByteArray>
#include <QString>

namespace parcelwick::automation {

namespace Introspection {
// The library's, interface's and class's identifiers are annotations of the introspection
// document (Parcelwick.IMessageSender.xml), where registration publishes them.

// The introspection document with the library's identifiers as annotations; what a
// registration run installs as the interface file.
QByteArray introspectionXml();
// The same for the queue's interface, which has no identifiers of its own.
QByteArray queueIntrospectionXml();
// The <interface> element of an introspection document: what an object's introspection gives
// for it, the bus library wrapping it in the object's <node>.
QString interfaceElement(const QByteArray &document);
} // namespace Introspection

} // namespace parcelwick::automation
