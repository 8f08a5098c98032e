#pragma once

#include "channels/ChannelError.h"
#include "channels/SmtpConnection.h"

#include <QString>

#include <optional>

class SmtpPayload;

struct SmtpAccount {
    QString host;
    int port = 587; // as configured; only its low 16 bits are used
    QString user;
    QString password;
    bool implicitTls = false;
    QString heloName; // the name after EHLO/HELO
    // An OAuth 2.0 access token: the account signs in with it (OAUTHBEARER, XOAUTH2) before any
    // password mechanism is tried.
    std::optional<QString> bearerToken = std::nullopt;
};

// The server refused the OAuth 2.0 access token (535 to OAUTHBEARER or XOAUTH2) and nothing
// else let the session log in. A token kept from an earlier send may have been revoked early,
// so the caller may try once more with a fresh one.
class SmtpTokenRefused : public ChannelError {
public:
    using ChannelError::ChannelError;
};

// One delivery over an SMTP line: greeting, EHLO (HELO as fallback), STARTTLS when a plain line
// offers it, AUTH (skipped only when the server offers none and the user name is empty), MAIL FROM, one RCPT TO per
// recipient, DATA with the message, QUIT. Throws ChannelError with the server's reply for a refusal, or the line's
// error text (SmtpTokenRefused for a refused access token); after a failure outside the message's transfer the
// session is ended with QUIT (a second at most).
// Attachments are opened before connecting. When the message cannot be written (an attachment
// that cannot be read, a transfer slower than 32 KiB/s on average), the final "." is never sent
// and the line is closed, so the server discards the partial message.
void deliverMail(SmtpConnection &line, const SmtpAccount &account, SmtpPayload &message);

// The port actually dialled: the configured value's low 16 bits; nullopt for 0.
std::optional<quint16> smtpPort(int configured);
