/*
 * Reads the two introspection documents from the program's Qt resources and cuts the interface
 * element out of one by plain text search.
 */
#include "automation/Identifiers.h"

#include <QFile>

namespace parcelwick::automation {

using namespace Qt::StringLiterals;

namespace {
QByteArray resource(const QString &name)
{
    QFile file(u":/parcelwick/"_s + name);
    const bool opened = file.open(QIODevice::ReadOnly);
    Q_ASSERT(opened);
    return opened ? file.readAll() : QByteArray();
}
} // namespace

namespace Introspection {
QByteArray introspectionXml()
{
    return resource(u"Parcelwick.IMessageSender.xml"_s);
}

QByteArray queueIntrospectionXml()
{
    return resource(u"Parcelwick.IMessageQueue.xml"_s);
}

QString interfaceElement(const QByteArray &document)
{
    const QString xml = QString::fromUtf8(document);
    const qsizetype begin = xml.indexOf(u"<interface"_s);
    const qsizetype end = xml.lastIndexOf(u"</interface>"_s);
    if (begin < 0 || end < begin)
        return {};
    // sizeof counts the closing NUL, so the 12 characters of the closing tag give 13, less 1, and
    // the cut ends right after the tag.
    return xml.mid(begin, end + qsizetype(sizeof("</interface>")) - 1 - begin);
}
} // namespace Introspection

} // namespace parcelwick::automation
