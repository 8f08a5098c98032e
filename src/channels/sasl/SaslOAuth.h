#pragma once

#include "sasl/Sasl.h"

namespace parcelwick::sasl {

// The two ways an SMTP server takes an OAuth 2.0 access token instead of a password: OAUTHBEARER
// (RFC 7628) and XOAUTH2, the older form that Google and Microsoft still offer. The client speaks
// first. A server that refuses the token answers with a 334 challenge holding a JSON status; the
// client must answer it with the dummy response before the server sends its 535, and what the
// JSON said is kept for the error (failureDetail()). The token itself never enters an error text.
class SaslBearer : public SaslMechanism {
public:
    bool canTakePart() const override;
    // Throws ChannelError when the token or the user name holds characters the message cannot
    // carry (the text never quotes either).
    std::optional<QByteArray> initialResponse() override;
    // An empty challenge before the message was sent asks for it; the first challenge after it
    // is the error status, answered with the dummy response. Anything else throws ChannelError.
    QByteArray respond(const QByteArray &challenge) override;
    bool presentsBearerToken() const override { return true; }
    QString failureDetail() const override { return m_failure; }

protected:
    explicit SaslBearer(const SaslCredentials &credentials);
    virtual bool needsUser() const = 0;
    // The client's message for this user and token, both checked already.
    virtual QByteArray message(const QByteArray &user, const QByteArray &token) const = 0;
    virtual QByteArray dummyResponse() const = 0;

    QString m_user;
    QString m_host;
    quint16 m_port = 0;

private:
    enum class Step { Start, Sent, Answered };

    QString m_token;
    bool m_hasToken = false;
    Step m_step = Step::Start;
    QString m_failure;
};

// "n,a=<user>,\x01host=<host>\x01port=<port>\x01auth=Bearer <token>\x01\x01": the user as the
// authorization identity (left out when empty), "," and "=" in it written "=2C" and "=3D".
class SaslOAuthBearer : public SaslBearer {
public:
    explicit SaslOAuthBearer(const SaslCredentials &credentials);
    QByteArray name() const override { return "OAUTHBEARER"; }

protected:
    bool needsUser() const override { return false; }
    QByteArray message(const QByteArray &user, const QByteArray &token) const override;
    QByteArray dummyResponse() const override { return "\x01"; }
};

// "user=<user>\x01auth=Bearer <token>\x01\x01"; the user name is needed.
class SaslXOAuth2 : public SaslBearer {
public:
    explicit SaslXOAuth2(const SaslCredentials &credentials);
    QByteArray name() const override { return "XOAUTH2"; }

protected:
    bool needsUser() const override { return true; }
    QByteArray message(const QByteArray &user, const QByteArray &token) const override;
    QByteArray dummyResponse() const override { return {}; }
};

// The JSON status of a refused token (RFC 7628 section 3.2.2), read from untrusted bytes, as text
// for an error: "the server refused the token: status 401, scope \"...\"". Members other than
// status, schemes and scope are left out; text that is not such an object is described as such.
[[nodiscard]] QString describeBearerFailure(const QByteArray &challenge);

// True when text has the form of a bearer token (RFC 6750 b64token): letters, digits and
// "-._~+/", then optional "=" padding.
[[nodiscard]] bool isBearerTokenText(QStringView text);

} // namespace parcelwick::sasl
