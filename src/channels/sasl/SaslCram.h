#pragma once

#include "sasl/Sasl.h"

#include <QCryptographicHash>

namespace parcelwick::sasl {

// CRAM-MD5 (RFC 2195) and CRAM-SHA1: the user name, a blank and the HMAC of the challenge keyed
// with the password, in lower-case hex.
class SaslCram : public SaslMechanism {
public:
    SaslCram(QCryptographicHash::Algorithm algorithm, const SaslCredentials &credentials);
    QByteArray name() const override;
    // CRAM-MD5 also with an empty user name (the server refuses it then); CRAM-SHA1 not.
    bool canTakePart() const override;
    QByteArray respond(const QByteArray &challenge) override;

private:
    QCryptographicHash::Algorithm m_algorithm;
    QString m_user;
    QString m_password;
    bool m_answered = false;
};

} // namespace parcelwick::sasl
