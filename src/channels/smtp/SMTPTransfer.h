#pragma once

#include "channels/Channel.h"
#include "channels/QueuedMessage.h"
#include "config/MailConfig.h"
#include "log/ISQLiteLogger.h"
#include "smtp/SmtpConnection.h"

#include <memory>
#include <optional>

// Which account an attempt goes through when the settings hold several.
struct SmtpRoute {
    QString account;       // the account whose server takes the message ("": the default one)
    QString senderAccount; // the account the message is from: its sender name and address
    bool named = false;    // the log row names the account
};

// Delivers one queued e-mail through the configured SMTP server and writes one log row about
// it. One object serves one attempt: it opens its own log connection and reads the settings
// when created. Its settings are not written back by the destructor; the owner saves them
// (saveSettings()).
class TSMTPTransfer final : public parcelwick::channels::Channel {
public:
    // Throws LogDatabaseError when the log cannot be opened.
    // route: the account to use (by default [SMTP], the only one, as always).
    explicit TSMTPTransfer(const QString &dataFolder, parcelwick::channels::SmtpTimeouts timeouts = {},
                           LogContext log = {}, SmtpRoute route = {});
    ~TSMTPTransfer() override;
    TSMTPTransfer(const TSMTPTransfer &) = delete;
    TSMTPTransfer &operator=(const TSMTPTransfer &) = delete;

    // The attempt, with one log row. Every failure of the delivery is logged and is a result
    // that is not delivered; only a failing log insert escapes. An account that signs in with
    // OAuth 2.0 gets its access token first (a failure to get one is the attempt's failure); a
    // kept token the server refuses is replaced once, in a new session. A refresh token the
    // provider replaced is put into mailConfig() for the owner to save.
    [[nodiscard]] parcelwick::channels::AttemptResult
    deliver(const parcelwick::channels::QueuedMessage &message) override;
    void saveSettings() override { MailConfig->Save(); }
    // Told between the transactions of a session (a server that takes only so many recipients
    // in one).
    void reportProgressTo(parcelwick::channels::ProgressSink sink) override { m_progress = std::move(sink); }
    // deliver() as a Boolean: true when the server accepted the message; a failing log insert
    // throws (LogDatabaseError).
    bool SendMail(const parcelwick::channels::QueuedMessage &AMsgTable)
    {
        return deliver(AMsgTable).deliveredOrThrow();
    }

    TMailConfig &mailConfig() { return *MailConfig; }

private:
    // Hands message to the server; throws ChannelError when no recipient takes it. What became
    // of each recipient goes to recipients, the envelope's recipients to sentTo (set first).
    void transfer(const parcelwick::channels::QueuedMessage &message,
                  QList<parcelwick::channels::RecipientOutcome> &recipients, QStringList &sentTo);
    // What the attempt came to and the text of its log row, from each recipient's outcome and
    // the session's error (nullopt: none).
    static void judgeAttempt(const parcelwick::channels::QueuedMessage &message, const QStringList &sentTo,
                             const std::optional<QString> &error, parcelwick::channels::AttemptResult &result);
    // The access token for the configured OAuth 2.0 account; takes a replaced refresh token in.
    QString fetchAccessToken(bool &fromCache);

    SQLiteLoggerRef Logger;
    std::unique_ptr<TMailConfig> MailConfig;
    parcelwick::channels::SmtpTimeouts m_timeouts;
    const QString m_dataFolder;
    const SmtpRoute m_route;
    parcelwick::channels::ProgressSink m_progress;
};
