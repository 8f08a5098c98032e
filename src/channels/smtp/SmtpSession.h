#pragma once

#include "channels/AttemptResult.h"
#include "channels/Channel.h"
#include "channels/ChannelError.h"
#include "smtp/SmtpConnection.h"

#include <QString>

#include <optional>

namespace parcelwick::mime {
class SmtpPayload;
}

namespace parcelwick::smtp {

struct SmtpAccount {
    QString host;
    int port = 587; // as configured; only its low 16 bits are used
    QString user;
    QString password;
    bool implicitTls = false;
    // The name after EHLO/HELO, sent as it stands; empty: this machine's fully qualified name,
    // or without one the address literal of the connection's local address ("[192.0.2.1]").
    QString heloName;
    // An OAuth 2.0 access token: the account signs in with it (OAUTHBEARER, XOAUTH2) before any
    // password mechanism is tried.
    std::optional<QString> bearerToken = std::nullopt;
    // The user's explicit choice to send the password or token without verified TLS (opportunistic
    // STARTTLS, or the clear when the server offers none).
    bool insecureLogin = false;

    // True when logging in sends a secret: a user name (with its password) or an access token.
    bool sendsSecret() const { return !user.isEmpty() || bearerToken.has_value(); }
};

// The server refused the OAuth 2.0 access token (535 to OAUTHBEARER or XOAUTH2) and nothing
// else let the session log in. A token kept from an earlier send may have been revoked early,
// so the caller may try once more with a fresh one.
class SmtpTokenRefused : public channels::ChannelError {
public:
    using channels::ChannelError::ChannelError;
};

// One delivery over an SMTP line: greeting, EHLO (HELO as fallback), STARTTLS when a plain line
// offers it, AUTH (skipped only when the server offers none and the user name is empty), MAIL FROM, one RCPT TO per
// recipient, DATA with the message, QUIT. Throws ChannelError with the server's reply for a refusal, or the line's
// error text (SmtpTokenRefused for a refused access token); after a failure outside the message's transfer the
// session is ended with QUIT (a second at most).
// A secret goes only over TLS that verified the server (or matched the pin): on a plain line an
// account that sends one needs STARTTLS and a certificate that verifies, else the session ends
// before any AUTH with a ChannelError of kind AccountUnusable; insecureLogin lifts the rule. An
// account without a secret upgrades opportunistically, unverified. One login per session: a
// refusal of the credentials (535, 534, 538) ends it; only a mechanism the server turns down as
// unsupported gives way to the next.
// Attachments are opened before connecting. When the message cannot be written (an attachment
// that cannot be read, a transfer slower than 32 KiB/s on average), the final "." is never sent
// and the line is closed, so the server discards the partial message.
// The envelope goes as the server takes it (SmtpWire.h): a domain that is not ASCII in its ACE
// form unless the server offers SMTPUTF8; a recipient whose local part is not ASCII, when it does
// not, is refused for good without a RCPT TO, and such a sender fails the attempt (Permanent).
// Where the server announces SIZE, MAIL FROM declares the message's size, and a message larger
// than its limit fails (Permanent) before MAIL FROM.
// Recipients one by one (RFC 5321 section 3.3): the message goes to every recipient the server
// accepts, and each refusal stays with its recipient. After "too many recipients" (452, or an
// enhanced code X.5.3) the recipients not yet taken go in a further transaction of the same
// session once the first one's DATA is done; when the server takes none of them, they wait for
// the next attempt. Recipients in alreadyDone (compared without case) are not asked.
// Returns once the message went to some recipients (the others refused or waiting); throws for a
// failure of the session or the message, and with the first refusal when no recipient takes it
// (Permanent when each refused for good). A failure after an earlier transaction delivered
// leaves that in recipients. recipients, when given, is appended what became of
// each recipient (the server's answer, or the refusal made here), also when the session then fails.
// progress, when set, is told every outcome so far after a transaction's final answer and before
// the next MAIL FROM; when it throws ChannelError, the session ends there (QUIT) with that error.
void deliverMail(SmtpConnection &line, const SmtpAccount &account, mime::SmtpPayload &message,
                 QList<channels::RecipientOutcome> *recipients = nullptr, const QStringList &alreadyDone = {},
                 const channels::ProgressSink &progress = {});

// The account's check: what deliverMail() does up to and including the login (STARTTLS and the
// rule about secrets included), then QUIT; no transaction is begun. The line's observer hears
// each phase. Throws ChannelError as deliverMail() does for a failure before QUIT; a failing
// QUIT is only heard of.
void checkLogin(SmtpConnection &line, const SmtpAccount &account);

// The port actually dialled: the configured value's low 16 bits; nullopt for 0.
std::optional<quint16> smtpPort(int configured);

} // namespace parcelwick::smtp
