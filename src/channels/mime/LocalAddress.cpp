/*
 * Finds the machine's own names and uses them to tell local mailboxes from others and to complete
 * bare names. localDomains() builds on localHostName(); both compute their value at the first call
 * and keep it, so a later change of host name goes unnoticed until restart.
 */
#include "mime/LocalAddress.h"

#include <unistd.h>

namespace parcelwick::mime {

using namespace Qt::StringLiterals;

QString localHostName()
{
    static const QString name = [] {
        char buffer[256] = {};
        // One byte is held back from gethostname(), so the zeroed buffer stays terminated even
        // when a long name is cut.
        if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == 0)
            return QStringLiteral("localhost");
        return QString::fromUtf8(buffer).toLower();
    }();
    return name;
}

const QStringList &localDomains()
{
    static const QStringList domains = [] {
        QStringList names = {u"localhost"_s, u"localhost.localdomain"_s};
        const QString host = localHostName();
        if (!host.isEmpty()) {
            names.append(host);
            names.append(host.section(u'.', 0, 0));
        }
        names.removeDuplicates();
        names.removeAll(QString());
        return names;
    }();
    return domains;
}

bool isLocalAddress(const QString &address)
{
    if (address.isEmpty())
        return false;
    const qsizetype at = address.lastIndexOf(u'@');
    if (at < 0)
        return true;
    // "@localhost" has no local part and is refused.
    return at > 0 && localDomains().contains(address.mid(at + 1).toLower());
}

QString localPart(const QString &address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    return at < 0 ? address : address.left(at);
}

QString qualifiedLocalAddress(const QString &address)
{
    if (address.contains(u'@'))
        return address;
    // Only the first label is used: on "vm.example.org", "root" becomes "root@vm".
    const QString host = localHostName().section(u'.', 0, 0);
    return host.isEmpty() ? address : address + u'@' + host;
}

} // namespace parcelwick::mime
