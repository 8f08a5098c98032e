#pragma once

#include "channels/ChannelError.h"
#include "channels/QueuedMessage.h"
#include "channels/SmtpConnection.h"
#include "config/MailConfig.h"
#include "log/ISQLiteLogger.h"

#include <memory>

// Delivers one queued e-mail through the configured SMTP server and writes one log row about
// it. One object serves one attempt: it opens its own log connection and reads the settings
// when created. Its settings are not written back by the destructor; the owner saves them.
class TSMTPTransfer {
public:
    // Throws LogDatabaseError when the log cannot be opened.
    explicit TSMTPTransfer(const QString &dataFolder, SmtpTimeouts timeouts = {}, LogContext log = {});
    ~TSMTPTransfer();
    TSMTPTransfer(const TSMTPTransfer &) = delete;
    TSMTPTransfer &operator=(const TSMTPTransfer &) = delete;

    // True when the server accepted the message. Every failure of the delivery is logged and
    // answered with false; only a failing log insert throws (LogDatabaseError). An account that
    // signs in with OAuth 2.0 gets its access token first (a failure to get one is the attempt's
    // failure); a kept token the server refuses is replaced once, in a new session. A refresh
    // token the provider replaced is put into mailConfig() for the owner to save.
    bool SendMail(const QueuedMessage &AMsgTable);

    TMailConfig &mailConfig() { return *MailConfig; }
    // True once the server has accepted the message, also when logging it failed afterwards.
    bool delivered() const { return m_delivered; }
    // What the last failed attempt says about trying again (Temporary after a success).
    ChannelError::Kind failureKind() const { return m_failureKind; }

private:
    // The access token for the configured OAuth 2.0 account; takes a replaced refresh token in.
    QString fetchAccessToken(bool &fromCache);

    SQLiteLoggerRef Logger;
    std::unique_ptr<TMailConfig> MailConfig;
    SmtpTimeouts m_timeouts;
    bool m_delivered = false;
    ChannelError::Kind m_failureKind = ChannelError::Kind::Temporary;
};
