/*
 * Answers one server challenge with the user name and a keyed hash of that challenge, so the
 * password itself is not sent. One class serves both mechanisms: the hash algorithm given at
 * construction decides the name, whether an empty user name is accepted, and the digest.
 */
#include "sasl/SaslCram.h"

#include "channels/ChannelError.h"

#include <QMessageAuthenticationCode>

using namespace parcelwick::channels;

namespace parcelwick::sasl {

using namespace Qt::StringLiterals;

SaslCram::SaslCram(QCryptographicHash::Algorithm algorithm, const SaslCredentials &credentials)
    : m_algorithm(algorithm)
    , m_user(credentials.user)
    , m_password(credentials.password)
{
}

QByteArray SaslCram::name() const
{
    return m_algorithm == QCryptographicHash::Md5 ? "CRAM-MD5" : "CRAM-SHA1";
}

bool SaslCram::canTakePart() const
{
    return m_algorithm == QCryptographicHash::Md5 || !m_user.isEmpty();
}

QByteArray SaslCram::respond(const QByteArray &challenge)
{
    if (m_answered)
        throw ChannelError(u"The SMTP server sent %1 a second challenge"_s.arg(QString::fromLatin1(name())));
    if (challenge.isEmpty())
        throw ChannelError(u"The SMTP server sent %1 an empty challenge"_s.arg(QString::fromLatin1(name())));
    // Set only after both checks have passed; from here on another call throws. The hex digest is
    // 32 characters long with MD5 and 40 with SHA-1.
    m_answered = true;
    const QByteArray digest = QMessageAuthenticationCode::hash(challenge, m_password.toUtf8(), m_algorithm);
    return m_user.toUtf8() + ' ' + digest.toHex();
}

} // namespace parcelwick::sasl
