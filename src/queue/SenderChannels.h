#pragma once

#include "channels/Timeouts.h"
#include "config/SmtpAccounts.h"
#include "queue/ChannelSource.h"

#include <QDateTime>
#include <QString>

#include <functional>

class TMailConfig;

namespace parcelwick::queue {

// The program's channels as the settings choose them: e-mail through SMTP, SMS through PromoSMS
// or SerwerSMS. Each attempt gets a new sender, which reads the settings file and opens a log
// connection of its own; its log rows are tied to the message.
//
// With named SMTP accounts or fallbacks in the settings, an e-mail goes by a route: the account
// its caller named, or the one its envelope sender chooses, then the fallback accounts; with an
// SMS fallback gateway, an SMS goes through the chosen gateway, then the other. Each account of a
// route pauses on its own ("smtp:NAME", "sms:promosms", "sms:serwersms").
class SenderChannels final : public ChannelSource {
public:
    // choice: the settings object whose channel choices are followed; it outlives this.
    SenderChannels(const QString &dataFolder, const TMailConfig &choice);

    std::unique_ptr<channels::Channel> open(const channels::QueuedMessage &message) override;
    std::unique_ptr<channels::Channel> openRoute(const channels::QueuedMessage &message,
                                                 const QSet<QString> &pausedAccounts) override;
    bool routeOpen(const QueueRow &row, const QSet<QString> &pausedAccounts) override;
    // E-mail: MailChannel=1 (SMTP); SMS: SMSChannel= PromoSMS or SerwerSMS.
    bool hasChannelFor(protocol::MsgKind kind) const override;

    // The account an e-mail row goes through first, as GetMessage names it; empty when the
    // settings have one SMTP account and the row names none.
    QString plannedAccount(const QueueRow &row) const;

    void setTimeouts(const channels::SenderTimeouts &timeouts) { m_timeouts = timeouts; }
    // The accounts a row's user (its owner) may send through: on the machine's instance an e-mail
    // goes only through accounts its user may use. Asked once per route; a null filter (or no
    // gate) opens every account.
    using AccountGate = std::function<config::AccountFilter(quint32 owner)>;
    void setAccountGate(AccountGate gate) { m_gate = std::move(gate); }
    // Every log row of a send is also one line on standard error (the headless program).
    void setConsoleLog(bool on) { m_consoleLog = on; }

    // The envelope sender that chooses the account: a raw message's own; a local or null one (a
    // notice's "<>") chooses the default account, as does a message that carries none.
    static QString choosingSender(const QString &envelopeSender);
    // The pause key of an SMTP account ("" the default one).
    static QString mailPauseKey(const QString &account);

private:
    // The accounts' settings, read again when the settings file changed.
    const config::SmtpAccounts &accounts() const;
    // The accounts an e-mail goes through, in order ("" the default one); empty: no route, the
    // one account of the settings. closed: none of the accounts is open to the row's user.
    struct MailRoute {
        QStringList accounts;
        bool closed = false;
    };
    MailRoute mailRoute(const QString &named, const QString &envelopeSender, quint32 owner) const;
    MailRoute mailRoute(const QueueRow &row) const;
    // The gateways of an SMS route in order; empty: no route.
    QList<int> smsRoute() const;

    const QString m_dataFolder;
    const TMailConfig &m_choice;
    channels::SenderTimeouts m_timeouts;
    bool m_consoleLog = false;
    AccountGate m_gate;
    mutable config::SmtpAccounts m_accounts;
    mutable QDateTime m_accountsStamp;
    mutable qint64 m_accountsSize = -1;
};

} // namespace parcelwick::queue
