#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace parcelwick::sasl {

// What the SASL mechanisms work with: SMTPUser, SMTPPass and the SMTPHost the client connected
// to (DIGEST-MD5 names it in its digest-uri).
struct SaslCredentials {
    QString user;
    QString password;
    QString host;
    // Makes DIGEST-MD5's client nonce; empty means 16 bytes from the system's secure generator.
    // Tests set a fixed one.
    std::function<QByteArray()> clientNonce;
    // The OAuth 2.0 access token of an account that signs in with one. Only with it do
    // OAUTHBEARER and XOAUTH2 take part, and then in place of every password mechanism
    // (which serve only a server that takes neither).
    std::optional<QString> bearerToken = std::nullopt;
    quint16 port = 0; // the port dialled, which OAUTHBEARER names beside the host
    // The TLS connection presents a client certificate: an account without a user name or token
    // then logs in with EXTERNAL where the server offers it.
    bool clientCertificate = false;
};

// The client side of one SASL exchange. Challenges and responses are raw bytes: base64 is the
// SMTP dialogue's business. Challenges come from the network and are untrusted.
class SaslMechanism {
public:
    virtual ~SaslMechanism() = default;

    // The name as it stands after AUTH, e.g. "CRAM-MD5".
    virtual QByteArray name() const = 0;
    // False when the mechanism cannot be used with these credentials (an empty user name for
    // those that need one); such a mechanism is never tried.
    virtual bool canTakePart() const = 0;
    // The response that may go with the AUTH command, for mechanisms where the client speaks
    // first. Calling it counts as sending it. A dialogue that does not send it (the AUTH line
    // would be too long) answers the server's empty 334 challenge with respond() instead.
    virtual std::optional<QByteArray> initialResponse() { return std::nullopt; }
    // The answer to one decoded 334 challenge. Throws ChannelError when the challenge is malformed,
    // comes when the exchange is already complete, or (DIGEST-MD5) the server's proof is wrong.
    virtual QByteArray respond(const QByteArray &challenge) = 0;
    // True for the mechanisms that present the OAuth 2.0 access token instead of a password.
    virtual bool presentsBearerToken() const { return false; }
    // What the server said about a refusal within the exchange (the JSON status of a refused
    // token), ready to follow the refusal's text in an error; empty when it said nothing.
    virtual QString failureDetail() const { return {}; }
};

// The mechanisms we know, the most preferred first.
inline const QList<QByteArray> saslPreferenceOrder = {"PLAIN", "LOGIN", "OTP", "DIGEST-MD5", "CRAM-MD5", "CRAM-SHA1"};
// The mechanisms of an account with an OAuth 2.0 access token; they come before all of the above.
inline const QList<QByteArray> saslBearerPreferenceOrder = {"OAUTHBEARER", "XOAUTH2"};

// A mechanism by name (any case); null for one we do not know.
[[nodiscard]] std::unique_ptr<SaslMechanism> makeSaslMechanism(const QByteArray &name,
                                                               const SaslCredentials &credentials);

// The mechanism names of the capability lines of an EHLO reply (each line without its "250-"
// or "250 "): lines that begin with "AUTH" and a blank or "=", in any case. Names are given in
// upper case, in the order offered, without repeats.
[[nodiscard]] QList<QByteArray> offeredSaslMechanisms(const QStringList &capabilityLines);

// Which mechanisms to try, in our preference order, and why there are none.
struct SaslSelection {
    enum class Problem {
        None,        // mechanisms holds at least one
        NoneOffered, // the server offers no AUTH, or none of our mechanisms
        NoneReady,   // the server offers some of ours, but none can take part (empty user name)
    };

    std::vector<std::unique_ptr<SaslMechanism>> mechanisms;
    Problem problem = Problem::None;
    QList<QByteArray> offered; // what the server offered, for the error text
    QList<QByteArray> ours;    // the mechanisms we would have used, for the error text

    // The text of the error that ends the attempt when there is nothing to try. (A server that
    // offers no AUTH at all is used without logging in when the user name is empty.)
    QString errorText() const;
};

[[nodiscard]] SaslSelection selectSaslMechanisms(const QStringList &capabilityLines,
                                                 const SaslCredentials &credentials);

} // namespace parcelwick::sasl
