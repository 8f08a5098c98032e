/*
 * Implements the SASL mechanisms that do no hashing: PLAIN, LOGIN and EXTERNAL. Each object serves
 * one login attempt, since m_sent or m_step only moves forward and a challenge beyond the expected
 * ones throws ChannelError.
 */
#include "sasl/SaslSimple.h"

#include "channels/ChannelError.h"

using namespace parcelwick::channels;

namespace parcelwick::sasl {

using namespace Qt::StringLiterals;

SaslPlain::SaslPlain(const SaslCredentials &credentials)
    : m_user(credentials.user)
    , m_password(credentials.password)
{
}

bool SaslPlain::canTakePart() const
{
    return !m_user.isEmpty();
}

std::optional<QByteArray> SaslPlain::initialResponse()
{
    const QByteArray user = m_user.toUtf8();
    const QByteArray password = m_password.toUtf8();
    // NUL separates the fields, so one inside a value would shift the boundary between user and
    // password.
    if (user.contains('\0') || password.contains('\0'))
        throw ChannelError(u"The SMTP user name or password holds a NUL character, which PLAIN cannot send"_s);
    m_sent = true;
    // User "jan" with password "x" gives six bytes: NUL, "jan", NUL, "x".
    return '\0' + user + '\0' + password;
}

QByteArray SaslPlain::respond(const QByteArray &challenge)
{
    // A server that wants the message after an empty challenge gets it then.
    if (!m_sent && challenge.isEmpty())
        return *initialResponse();
    throw ChannelError(u"The SMTP server sent PLAIN an unexpected challenge"_s);
}

SaslLogin::SaslLogin(const SaslCredentials &credentials)
    : m_user(credentials.user)
    , m_password(credentials.password)
{
}

bool SaslLogin::canTakePart() const
{
    return !m_user.isEmpty();
}

QByteArray SaslLogin::respond(const QByteArray &)
{
    // The step advances even when the default case throws, so later challenges throw as well.
    switch (m_step++) {
    case 0:
        return m_user.toUtf8();
    case 1:
        return m_password.toUtf8();
    default:
        throw ChannelError(u"The SMTP server asked LOGIN for more than the user name and password"_s);
    }
}

std::optional<QByteArray> SaslExternal::initialResponse()
{
    m_sent = true;
    // An optional holding an empty array, not an empty optional: there is a response, and it has
    // no bytes.
    return QByteArray();
}

QByteArray SaslExternal::respond(const QByteArray &)
{
    if (m_sent)
        throw ChannelError(u"The SMTP server asked EXTERNAL for more than the authorization identity"_s);
    m_sent = true;
    return {};
}

} // namespace parcelwick::sasl
