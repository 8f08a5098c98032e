#pragma once

#include "sasl/Sasl.h"

namespace parcelwick::sasl {

// PLAIN (RFC 4616): one message, empty authorization identity, user and password in UTF-8.
class SaslPlain : public SaslMechanism {
public:
    explicit SaslPlain(const SaslCredentials &credentials);
    QByteArray name() const override { return "PLAIN"; }
    bool canTakePart() const override;
    // Throws ChannelError when the user name or password holds a NUL, which PLAIN cannot carry.
    std::optional<QByteArray> initialResponse() override;
    QByteArray respond(const QByteArray &challenge) override;

private:
    QString m_user;
    QString m_password;
    bool m_sent = false;
};

// LOGIN: the user name to the first challenge, the password to the second, whatever their text
// says ("Username:", "Password:" as a rule).
class SaslLogin : public SaslMechanism {
public:
    explicit SaslLogin(const SaslCredentials &credentials);
    QByteArray name() const override { return "LOGIN"; }
    bool canTakePart() const override;
    QByteArray respond(const QByteArray &challenge) override;

private:
    QString m_user;
    QString m_password;
    int m_step = 0;
};

// EXTERNAL (RFC 4422 appendix A): the client certificate presented on TLS is the credential; the
// response is the empty authorization identity (act as the certificate's own identity).
class SaslExternal : public SaslMechanism {
public:
    QByteArray name() const override { return "EXTERNAL"; }
    bool canTakePart() const override { return true; }
    std::optional<QByteArray> initialResponse() override;
    QByteArray respond(const QByteArray &challenge) override;

private:
    bool m_sent = false;
};

} // namespace parcelwick::sasl
