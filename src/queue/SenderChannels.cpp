/*
 * Turns the channel choices of the settings into Channel objects for queued messages and tells
 * which route a row would take. openRoute() turns away kinds without a channel, plans the accounts
 * with mailRoute() or the gateways with smsRoute(), and wraps a planned route in a FallbackChannel
 * whose steps make their senders when they are run. routeOpen() and plannedAccount() plan with the
 * same functions, so their answers follow the same settings as a send. The accounts come from a
 * cache that the settings file's time and size keep fresh.
 */
#include "queue/SenderChannels.h"

#include "channels/FallbackChannel.h"
#include "config/MailConfig.h"
#include "mime/LocalAddress.h"
#include "presentation/Prompter.h"
#include "queue/LogTextDisplay.h"
#include "queue/QueueRow.h"
#include "sms/PromoSMS.h"
#include "sms/SerwerSMS.h"
#include "sms/SmsTexts.h"
#include "smtp/SMTPTransfer.h"

#include <QFileInfo>

using namespace parcelwick::presentation;
using namespace parcelwick::channels;
using namespace parcelwick::config;
using namespace parcelwick::protocol;

namespace parcelwick::queue {

using namespace Qt::StringLiterals;

QString SenderChannels::choosingSender(const QString &envelopeSender)
{
    if (envelopeSender.isEmpty() || envelopeSender == u"<>" || mime::isLocalAddress(envelopeSender))
        return {};
    return envelopeSender;
}

namespace {

// An e-mail whose user may use none of the accounts it could go through (the settings changed
// since it was queued): each attempt fails, and it waits until the settings open one to them.
class ClosedRoute final : public Channel {
public:
    explicit ClosedRoute(quint32 owner)
        : m_owner(owner)
    {
    }
    AttemptResult deliver(const QueuedMessage &) override
    {
        AttemptResult result;
        result.text = u"no SMTP account this message could go through is open to the user with ID %1 (Users= of "
                      u"[SMTP] and [SMTP:name])"_s.arg(m_owner);
        return result;
    }
    void saveSettings() override {}

private:
    const quint32 m_owner;
};

QString smsPauseKey(int gateway)
{
    // Every value but smsPromo gives the SerwerSMS key, so callers pass only gateways that
    // smsRoute() has checked.
    return gateway == smsPromo ? u"sms:promosms"_s : u"sms:serwersms"_s;
}
} // namespace

SenderChannels::SenderChannels(const QString &dataFolder, const TMailConfig &choice)
    : m_dataFolder(dataFolder)
    , m_choice(choice)
{
}

QString SenderChannels::mailPauseKey(const QString &account)
{
    // Lower case lets spellings of one account that differ only in case share a pause. openRoute()
    // and routeOpen() both take their keys from here; a key built another way would not match the
    // paused set.
    return u"smtp:"_s + accountLabel(account).toLower();
}

const SmtpAccounts &SenderChannels::accounts() const
{
    const QFileInfo file(settingsFilePath(m_dataFolder));
    // An invalid stamp, as before the first read or while the file does not exist, forces a read
    // even when nothing else differs.
    if (file.lastModified() != m_accountsStamp || file.size() != m_accountsSize || !m_accountsStamp.isValid()) {
        m_accounts = SmtpAccounts::read(file.filePath());
        m_accountsStamp = file.lastModified();
        m_accountsSize = file.size();
    }
    return m_accounts;
}

SenderChannels::MailRoute SenderChannels::mailRoute(const QString &named, const QString &envelopeSender,
                                                   quint32 owner) const
{
    // Refers to the cached m_accounts, which a later accounts() call may refill, so it must not be
    // kept beyond this call.
    const SmtpAccounts &known = accounts();
    // An empty filter means no restriction; each use below tests for that before calling it.
    const AccountFilter open = m_gate ? m_gate(owner) : AccountFilter();
    const SmtpAccountEntry *defaultAccount = known.entry(u"");
    const bool defaultOpen = !open || (defaultAccount && open(*defaultAccount));
    // The empty route stands for the one account of the settings. If the owner may not use that
    // account, planning goes on, since an empty route would carry no sign that it is closed.
    if (!known.routing() && named.isEmpty() && defaultOpen)
        return {};
    // A named account that is gone is tried all the same: its failure says so, and no other
    // account takes mail its caller meant for that one unless it is a fallback.
    QString first;
    if (!named.isEmpty()) {
        first = known.find(named).value_or(named);
        if (open) {
            const SmtpAccountEntry *entry = known.entry(first);
            // Only an account with an entry can be found closed. A closed one closes the whole
            // route: the fallbacks are not looked at, even if one of them is open to the owner.
            if (entry && !open(*entry))
                return {{}, true};
        }
    } else {
        // The filter goes into the choice itself, so no value here is taken to mean that no
        // account is open to this owner.
        const std::optional<QString> chosen = known.forSender(choosingSender(envelopeSender), open);
        if (!chosen)
            return {{}, true};
        first = *chosen;
    }
    MailRoute route{{first}};
    // The first account is not repeated: "Office" with the fallbacks "office" and "backup" gives
    // Office, backup. Under a filter a fallback without an entry is left out; without a filter it
    // stays in.
    for (const QString &fallback : known.fallbacks()) {
        const SmtpAccountEntry *entry = known.entry(fallback);
        if (fallback.compare(first, Qt::CaseInsensitive) != 0 && (!open || (entry && open(*entry))))
            route.accounts.append(fallback);
    }
    return route;
}

SenderChannels::MailRoute SenderChannels::mailRoute(const QueueRow &row) const
{
    const QString sender = row.typ == int(MsgKind::RawEmail) ? parseRawMailField(row.tresc).sender : QString();
    return mailRoute(QString::fromUtf8(row.account), sender, row.owner);
}

QList<int> SenderChannels::smsRoute() const
{
    const int chosen = m_choice.SMSChannel();
    const int fallback = m_choice.SMSFallback();
    // Both values must be one of the two gateways, and they must differ. Otherwise there is no
    // route, and openRoute() opens the chosen gateway alone.
    if ((chosen != smsPromo && chosen != smsSerwer) || (fallback != smsPromo && fallback != smsSerwer) ||
        chosen == fallback)
        return {};
    return {chosen, fallback};
}

bool SenderChannels::hasChannelFor(MsgKind kind) const
{
    // openRoute() relies on this check: its last line gives SerwerSMS for whatever is not
    // PromoSMS, so other values have to be turned away here.
    if (isEmail(kind))
        return m_choice.MailChannel() == mailSMTP;
    return kind == MsgKind::Sms && (m_choice.SMSChannel() == smsPromo || m_choice.SMSChannel() == smsSerwer);
}

std::unique_ptr<Channel> SenderChannels::open(const QueuedMessage &message)
{
    return openRoute(message, {});
}

std::unique_ptr<Channel> SenderChannels::openRoute(const QueuedMessage &message, const QSet<QString> &pausedAccounts)
{
    if (!hasChannelFor(message.kind))
        return nullptr;
    // Stays empty unless console logging is on. The lambda copies the recipient because the log
    // context carrying it lives on in the channel.
    LogEcho echo;
    if (m_consoleLog)
        echo = [recipient = message.recipients](const LogEntry &entry) {
            // The row keeps its Polish text; its copy here is in the user's language.
            LogEntry shown = entry;
            shown.text = displayLogText(entry.text);
            printConsoleText(consoleLogLine(shown, recipient),
                             entry.status == statOK ? Priority::Notice : Priority::Error);
        };
    const LogContext log(std::move(echo), message.id);
    // By value: the steps open their channels after this function has returned.
    const auto logFor = [log](const QString &label) {
        LogContext context = log;
        context.account = label;
        return context;
    };
    if (isEmail(message.kind)) {
        const MailRoute planned = mailRoute(message.account, message.envelopeSender, message.owner);
        // A closed route still gets a channel instead of null, so that the attempt ends with a
        // text naming the user.
        if (planned.closed)
            return std::make_unique<ClosedRoute>(message.owner);
        const QStringList &route = planned.accounts;
        // With no route the transfer is returned directly, without a hop or an account in its log
        // context, and pausedAccounts plays no part.
        if (route.isEmpty())
            return std::make_unique<TSMTPTransfer>(m_dataFolder, m_timeouts.smtp, log);
        std::vector<RouteStep> steps;
        for (const QString &account : route) {
            const SmtpRoute hop{account, route.first(), true};
            // The step copies hop, account and logFor but holds this as a pointer, so this object
            // must outlive the returned channel. The timeouts are read when the step runs.
            steps.push_back({mailPauseKey(account), accountLabel(account), [=, this] {
                                 return std::make_unique<TSMTPTransfer>(m_dataFolder, m_timeouts.smtp,
                                                                        logFor(accountLabel(account)), hop);
                             }});
        }
        return std::make_unique<FallbackChannel>(std::move(steps), pausedAccounts);
    }
    if (const QList<int> route = smsRoute(); !route.isEmpty()) {
        std::vector<RouteStep> steps;
        for (const int gateway : route) {
            const QString label = gateway == smsPromo ? u"PromoSMS"_s : u"SerwerSMS"_s;
            steps.push_back(
                {smsPauseKey(gateway), label, [=, this]() -> std::unique_ptr<Channel> {
                     // Held as TRESTCustomSMS because tryAsRouteStep() has to be called before the
                     // sender is handed on as a plain Channel.
                     std::unique_ptr<TRESTCustomSMS> sender;
                     if (gateway == smsPromo)
                         sender = std::make_unique<TPromoSMS>(m_dataFolder, m_timeouts.http, logFor(label));
                     else
                         sender = std::make_unique<TSerwerSMS>(m_dataFolder, m_timeouts.http, logFor(label));
                     sender->tryAsRouteStep(
                         gateway == smsPromo ? sms::SmsTexts::PromoFailed : sms::SmsTexts::SerwerFailed, label);
                     return sender;
                 }});
        }
        return std::make_unique<FallbackChannel>(std::move(steps), pausedAccounts);
    }
    if (m_choice.SMSChannel() == smsPromo)
        return std::make_unique<TPromoSMS>(m_dataFolder, m_timeouts.http, log);
    return std::make_unique<TSerwerSMS>(m_dataFolder, m_timeouts.http, log);
}

bool SenderChannels::routeOpen(const QueueRow &row, const QSet<QString> &pausedAccounts)
{
    QStringList keys;
    if (row.typ == int(MsgKind::Sms)) {
        for (const int gateway : smsRoute())
            keys.append(smsPauseKey(gateway));
    } else {
        for (const QString &account : mailRoute(row).accounts)
            keys.append(mailPauseKey(account));
    }
    // No keys means no route and counts as open. That includes an e-mail whose accounts are all
    // closed to its owner, which goes on to an attempt that says so. Otherwise one key that is not
    // paused is enough.
    return keys.isEmpty() ||
           std::any_of(keys.begin(), keys.end(), [&](const QString &key) { return !pausedAccounts.contains(key); });
}

QString SenderChannels::plannedAccount(const QueueRow &row) const
{
    if (!isEmail(MsgKind(row.typ)))
        return {};
    // A closed route has no accounts either, so it too gives an empty name.
    const QStringList route = mailRoute(row).accounts;
    return route.isEmpty() ? QString() : accountLabel(route.first());
}

} // namespace parcelwick::queue
