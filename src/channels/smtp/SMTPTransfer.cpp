#include "smtp/SMTPTransfer.h"

#include "channels/ChannelError.h"
#include "config/ConfigTypes.h"
#include "config/SendmailSettings.h"
#include "config/SmtpAccounts.h"
#include "log/Logger.h"
#include "mime/AddressList.h"
#include "mime/MimeMessage.h"
#include "mime/RawMessage.h"
#include "mime/TraceField.h"
#include "oauth/OAuthToken.h"
#include "smtp/SmtpSession.h"
#include "smtp/SmtpSettings.h"
#include "smtp/SmtpTexts.h"

#include <QUrl>

#include <algorithm>

using namespace parcelwick::channels;
using namespace parcelwick::config;
using namespace parcelwick::mime;
using namespace parcelwick::oauth;
using namespace parcelwick::smtp;
using namespace parcelwick::protocol;

using namespace Qt::StringLiterals;

namespace {
using Verdict = RecipientOutcome::Verdict;

QStringList addressesWith(const QList<RecipientOutcome> &recipients, std::initializer_list<Verdict> verdicts)
{
    QStringList addresses;
    for (const RecipientOutcome &outcome : recipients) {
        if (std::find(verdicts.begin(), verdicts.end(), outcome.verdict) != verdicts.end())
            addresses.append(outcome.recipient);
    }
    return addresses;
}

// "a@example.com (550 no such user), b@example.com (...)": the refusals as the log row names them.
QString refusalsOf(const QList<RecipientOutcome> &recipients, Verdict verdict)
{
    QStringList parts;
    for (const RecipientOutcome &outcome : recipients) {
        if (outcome.verdict == verdict)
            parts.append(outcome.recipient + u" ("_s + outcome.text + u')');
    }
    return parts.join(u", "_s);
}

// Who got the message in this attempt and who did not, for a log row that is not a plain success.
QString recipientReport(const QList<RecipientOutcome> &recipients)
{
    QStringList parts;
    if (const QStringList delivered = addressesWith(recipients, {Verdict::Delivered}); !delivered.isEmpty())
        parts.append(u"delivered to "_s + delivered.join(u", "_s));
    if (const QString refused = refusalsOf(recipients, Verdict::RefusedForGood); !refused.isEmpty())
        parts.append(u"refused for good: "_s + refused);
    if (const QString waiting = refusalsOf(recipients, Verdict::RefusedForNow); !waiting.isEmpty())
        parts.append(u"waiting: "_s + waiting);
    return parts.join(u"; "_s);
}

// The done recipients, each whose domain is in the ACE form also with that domain in Unicode:
// an earlier version marked the form it sent, while the envelope keeps the domain as written.
QStringList withUnicodeDomains(const QStringList &addresses)
{
    QStringList all = addresses;
    for (const QString &address : addresses) {
        const qsizetype at = address.lastIndexOf(u'@');
        if (at < 0 || !address.mid(at + 1).contains(u"xn--"_s, Qt::CaseInsensitive))
            continue;
        const QString domain = QUrl::fromAce(address.mid(at + 1).toLatin1(), QUrl::IgnoreIDNWhitelist);
        if (!domain.isEmpty())
            all.append(address.left(at + 1) + domain);
    }
    return all;
}
} // namespace

void TSMTPTransfer::judgeAttempt(const QueuedMessage &message, const QStringList &sentTo,
                                 const std::optional<QString> &error, AttemptResult &result)
{
    const QList<RecipientOutcome> &recipients = result.recipients;
    const QStringList delivered = addressesWith(recipients, {Verdict::Delivered});
    const QStringList refused = addressesWith(recipients, {Verdict::RefusedForGood});
    bool someWaiting = sentTo.isEmpty() && error;
    for (const QString &recipient : sentTo) {
        if (!message.doneRecipients.contains(recipient, Qt::CaseInsensitive) &&
            !delivered.contains(recipient, Qt::CaseInsensitive) && !refused.contains(recipient, Qt::CaseInsensitive))
            someWaiting = true;
    }
    const QString report = recipientReport(recipients);
    if (!someWaiting && (!delivered.isEmpty() || message.partlyDelivered)) {
        // Nobody is left: the message has gone to everyone who takes it.
        result.delivered = true;
        if (refused.isEmpty() && message.doneRecipients.isEmpty()) {
            // The stored text may hold an address only in another form (a comment inside it): the
            // row then also says where the message went.
            const QString &adresat = message.recipients;
            result.text = SmtpTexts::Sent.arg(adresat);
            if (!std::all_of(sentTo.begin(), sentTo.end(),
                             [&](const QString &a) { return adresat.contains(a, Qt::CaseInsensitive); }))
                result.text += u" ("_s + sentTo.join(u", "_s) + u')';
        } else {
            result.text =
                SmtpTexts::Sent.arg(delivered.isEmpty() ? u"-"_s : delivered.join(u", "_s)) + u" ("_s + report + u')';
        }
        return;
    }
    if (error) {
        result.text = SmtpTexts::Failed.arg(*error);
    } else {
        // Returned normally with some still waiting: the message went to some recipients.
        const auto waiting = std::find_if(recipients.begin(), recipients.end(), [](const RecipientOutcome &o) {
            return o.verdict == Verdict::RefusedForNow || o.verdict == Verdict::Accepted;
        });
        result.failureKind = ChannelError::Kind::Temporary;
        result.text = SmtpTexts::Failed.arg(waiting != recipients.end() ? waiting->text
                                                                        : u"the server took no more recipients"_s);
    }
    if (!delivered.isEmpty())
        result.text += u" ("_s + report + u')';
}

TSMTPTransfer::TSMTPTransfer(const QString &dataFolder, SmtpTimeouts timeouts, LogContext log, SmtpRoute route)
    : Logger(std::make_shared<TLogger>(dataFolder, std::move(log)))
    , MailConfig(std::make_unique<TMailConfig>(settingsFilePath(dataFolder), route.account))
    , m_timeouts(timeouts)
    , m_dataFolder(dataFolder)
    , m_route(std::move(route))
{
}

TSMTPTransfer::~TSMTPTransfer() = default;

QString TSMTPTransfer::fetchAccessToken(bool &fromCache)
{
    // The token request and command wait as long as the SMTP dialogue would.
    const OAuthTokenLimits limits{HttpTimeouts{m_timeouts.connectMs, m_timeouts.replyMs}, m_timeouts.replyMs};
    const OAuthToken token =
        OAuthTokenSource::processWide().obtain(OAuthTokenSettings::fromConfig(*MailConfig), limits);
    if (token.rotatedRefreshToken)
        MailConfig->setOAuth2RefreshToken(*token.rotatedRefreshToken);
    fromCache = token.fromCache;
    return token.accessToken;
}

void TSMTPTransfer::transfer(const QueuedMessage &AMsgTable, QList<RecipientOutcome> &recipients, QStringList &sentTo)
{
    const TMailConfig &config = *MailConfig;
    // A fallback relay sends the message as from the account it was chosen for.
    std::optional<TMailConfig> senderConfig;
    if (m_route.senderAccount.compare(m_route.account, Qt::CaseInsensitive) != 0)
        senderConfig.emplace(settingsFilePath(m_dataFolder), m_route.senderAccount);
    const TMailConfig &identity = senderConfig ? *senderConfig : config;
    MailAddress from;
    try {
        from = AddressList::parseSender(identity.SenderName(), identity.SenderEmail());
    } catch (const ChannelError &e) {
        // The settings' fault, not the message's: every message would meet it.
        throw ChannelError(e.text(), ChannelError::Kind::AccountUnusable);
    }
    std::unique_ptr<SmtpPayload> payload;
    // Who handed the message over, for whoever reads a forged From: later.
    const QByteArray trace = receivedField(AMsgTable.owner, AMsgTable.id,
                                           AMsgTable.queuedAt > 0 ? QDateTime::fromMSecsSinceEpoch(AMsgTable.queuedAt)
                                                                  : QDateTime());
    if (AMsgTable.kind == MsgKind::RawEmail) {
        // A message handed over as sendmail would take it: its local sender becomes the account's.
        const SendmailSettings settings = SendmailSettings::read(m_dataFolder);
        SenderRewrite rewrite;
        rewrite.localEnvelope = true;
        rewrite.envelopeFromAccount = settings.envelopeFromAccount;
        rewrite.from = settings.rewriteFrom == SendmailSettings::FromRewrite::Always  ? SenderRewrite::From::Always
                       : settings.rewriteFrom == SendmailSettings::FromRewrite::Never ? SenderRewrite::From::Never
                                                                                      : SenderRewrite::From::Local;
        payload = std::make_unique<RawMessage>(AMsgTable.raw,
                                               MailEnvelope{AMsgTable.envelopeSender, AMsgTable.envelopeRecipients},
                                               from, QDateTime::currentDateTime(), rewrite, trace);
    } else {
        MailContent content;
        content.from = from;
        content.to = AddressList::parse(AMsgTable.recipients);
        content.subject = AMsgTable.subject;
        content.html = AMsgTable.body;
        content.attachments = AMsgTable.attachments;
        content.trace = trace;
        content.closedFolders = AMsgTable.closedFolders;
        payload = std::make_unique<MimeMessage>(content);
    }
    SmtpPayload &message = *payload;
    sentTo = message.envelope().rcptTo;
    if (senderConfig && config.RewriteSender() && !config.SenderEmail().isEmpty())
        message.replaceMailFrom(config.SenderEmail());

    SmtpTls tls;
    SmtpAccount account;
    bool tokenKept = false;
    try {
        tls = smtpTlsOf(config);
        account = smtpAccountOf(config);
        if (config.OAuth2Configured())
            account.bearerToken = fetchAccessToken(tokenKept);
    } catch (ChannelError &e) {
        e.setRelayFault(e.kind() != ChannelError::Kind::Permanent); // the account's, not the message's
        throw;
    }
    for (bool renewed = false;; renewed = true) {
        try {
            SmtpConnection line(m_timeouts);
            line.setTls(tls);
            recipients.clear();
            deliverMail(line, account, message, &recipients, AMsgTable.doneRecipients, m_progress);
            break;
        } catch (const SmtpTokenRefused &) {
            // The refused token is never offered again. One fetched just now is refused for a
            // reason a new one would meet as well; one kept from earlier may have been revoked.
            OAuthTokenSource::processWide().forget(OAuthTokenSettings::fromConfig(config));
            if (!tokenKept || renewed)
                throw;
            account.bearerToken = fetchAccessToken(tokenKept);
        }
    }
}

AttemptResult TSMTPTransfer::deliver(const QueuedMessage &queued)
{
    QueuedMessage AMsgTable = queued;
    AMsgTable.doneRecipients = withUnicodeDomains(queued.doneRecipients);
    AttemptResult result;
    try {
        QStringList sentTo;
        std::optional<QString> error;
        try {
            transfer(AMsgTable, result.recipients, sentTo);
        } catch (const ChannelError &e) {
            result.failureKind = e.kind();
            result.relayFault = e.relayFault();
            error = e.text();
        }
        judgeAttempt(AMsgTable, sentTo, error, result);
        if (m_route.named) {
            result.account = accountLabel(MailConfig->AccountName());
            result.text += u" [account: "_s + result.account + u']';
        }
        Logger->InsertEmailLog(result.text, result.delivered ? statOK : statERR);
    } catch (...) {
        result.escape(std::current_exception());
    }
    return result;
}
