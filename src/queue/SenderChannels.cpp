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

namespace {
// The envelope sender that chooses the account: a raw message's own; a local or null one (a
// notice's "<>") chooses the default account, as does a message that carries none.
QString choosingSender(const QString &envelopeSender)
{
    if (envelopeSender.isEmpty() || envelopeSender == u"<>" || mime::isLocalAddress(envelopeSender))
        return {};
    return envelopeSender;
}

QString smsPauseKey(int gateway)
{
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
    return u"smtp:"_s + accountLabel(account).toLower();
}

const SmtpAccounts &SenderChannels::accounts() const
{
    const QFileInfo file(settingsFilePath(m_dataFolder));
    if (file.lastModified() != m_accountsStamp || file.size() != m_accountsSize || !m_accountsStamp.isValid()) {
        m_accounts = SmtpAccounts::read(file.filePath());
        m_accountsStamp = file.lastModified();
        m_accountsSize = file.size();
    }
    return m_accounts;
}

QStringList SenderChannels::mailRoute(const QString &named, const QString &envelopeSender) const
{
    const SmtpAccounts &known = accounts();
    if (!known.routing() && named.isEmpty())
        return {};
    // A named account that is gone is tried all the same: its failure says so, and no other
    // account takes mail its caller meant for that one unless it is a fallback.
    const QString first =
        named.isEmpty() ? known.forSender(choosingSender(envelopeSender)) : known.find(named).value_or(named);
    QStringList route{first};
    for (const QString &fallback : known.fallbacks()) {
        if (fallback.compare(first, Qt::CaseInsensitive) != 0)
            route.append(fallback);
    }
    return route;
}

QList<int> SenderChannels::smsRoute() const
{
    const int chosen = m_choice.SMSChannel();
    const int fallback = m_choice.SMSFallback();
    if ((chosen != smsPromo && chosen != smsSerwer) || (fallback != smsPromo && fallback != smsSerwer) ||
        chosen == fallback)
        return {};
    return {chosen, fallback};
}

std::unique_ptr<Channel> SenderChannels::open(const QueuedMessage &message)
{
    return openRoute(message, {});
}

std::unique_ptr<Channel> SenderChannels::openRoute(const QueuedMessage &message, const QSet<QString> &pausedAccounts)
{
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
    if (isEmail(message.kind) && m_choice.MailChannel() == mailSMTP) {
        const QStringList route = mailRoute(message.account, message.envelopeSender);
        if (route.isEmpty())
            return std::make_unique<TSMTPTransfer>(m_dataFolder, m_timeouts.smtp, log);
        std::vector<RouteStep> steps;
        for (const QString &account : route) {
            const SmtpRoute hop{account, route.first(), true};
            steps.push_back({mailPauseKey(account), accountLabel(account), [=, this] {
                                 return std::make_unique<TSMTPTransfer>(m_dataFolder, m_timeouts.smtp,
                                                                        logFor(accountLabel(account)), hop);
                             }});
        }
        return std::make_unique<FallbackChannel>(std::move(steps), pausedAccounts);
    }
    if (message.kind != MsgKind::Sms)
        return nullptr;
    if (const QList<int> route = smsRoute(); !route.isEmpty()) {
        std::vector<RouteStep> steps;
        for (const int gateway : route) {
            const QString label = gateway == smsPromo ? u"PromoSMS"_s : u"SerwerSMS"_s;
            steps.push_back(
                {smsPauseKey(gateway), label, [=, this]() -> std::unique_ptr<Channel> {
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
    if (m_choice.SMSChannel() == smsSerwer)
        return std::make_unique<TSerwerSMS>(m_dataFolder, m_timeouts.http, log);
    return nullptr;
}

bool SenderChannels::routeOpen(const QueueRow &row, const QSet<QString> &pausedAccounts)
{
    QStringList keys;
    if (row.typ == int(MsgKind::Sms)) {
        for (const int gateway : smsRoute())
            keys.append(smsPauseKey(gateway));
    } else {
        const QString sender = row.typ == int(MsgKind::RawEmail) ? parseRawMailField(row.tresc).sender : QString();
        for (const QString &account : mailRoute(QString::fromUtf8(row.account), sender))
            keys.append(mailPauseKey(account));
    }
    return keys.isEmpty() ||
           std::any_of(keys.begin(), keys.end(), [&](const QString &key) { return !pausedAccounts.contains(key); });
}

QString SenderChannels::plannedAccount(const QueueRow &row) const
{
    if (!isEmail(MsgKind(row.typ)))
        return {};
    const QString sender = row.typ == int(MsgKind::RawEmail) ? parseRawMailField(row.tresc).sender : QString();
    const QStringList route = mailRoute(QString::fromUtf8(row.account), sender);
    return route.isEmpty() ? QString() : accountLabel(route.first());
}

} // namespace parcelwick::queue
