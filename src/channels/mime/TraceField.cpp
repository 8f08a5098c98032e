#include "mime/TraceField.h"

#include "mime/LocalAddress.h"
#include "mime/MimeEncoding.h"

#include <pwd.h>

#include <cctype>

#include <vector>

namespace parcelwick::mime {

namespace {
// The login name of uid as a comment may hold it: printable ASCII without the comment's own
// specials (any other byte is "?"); empty when the system knows no such user.
QByteArray loginName(uint uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return {};
    QByteArray name(found->pw_name);
    for (char &c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || c == '(' || c == ')' || c == '\\')
            c = '?';
    }
    return name;
}

// A host name as it may stand in the field: letters, digits, "-" and "." only.
QByteArray hostToken()
{
    QByteArray host = localHostName().toLatin1();
    for (char &c : host) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'))
            c = '-';
    }
    return host.isEmpty() ? QByteArray("localhost") : host;
}
} // namespace

QByteArray receivedField(uint uid, qint64 id, const QDateTime &acceptedAt)
{
    QByteArrayList tokens{"from", "userid", QByteArray::number(uid)};
    if (const QByteArray name = loginName(uid); !name.isEmpty())
        tokens.append('(' + name + ')');
    tokens << "by" << hostToken() << "(Parcelwick)" << "with" << "local" << "id" << QByteArray::number(id) + ';'
           << MimeEncoding::dateTime(acceptedAt.isValid() ? acceptedAt : QDateTime::currentDateTime());
    return MimeEncoding::foldHeader("Received", tokens);
}

} // namespace parcelwick::mime
