#include "queue/SenderChannels.h"

#include "config/MailConfig.h"
#include "presentation/Prompter.h"
#include "queue/LogTextDisplay.h"
#include "sms/PromoSMS.h"
#include "sms/SerwerSMS.h"
#include "smtp/SMTPTransfer.h"

using namespace parcelwick::presentation;
using namespace parcelwick::channels;
using namespace parcelwick::protocol;

namespace parcelwick::queue {

SenderChannels::SenderChannels(const QString &dataFolder, const TMailConfig &choice)
    : m_dataFolder(dataFolder)
    , m_choice(choice)
{
}

std::unique_ptr<Channel> SenderChannels::open(const QueuedMessage &message)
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
    if (isEmail(message.kind) && m_choice.MailChannel() == mailSMTP)
        return std::make_unique<TSMTPTransfer>(m_dataFolder, m_timeouts.smtp, log);
    if (message.kind == MsgKind::Sms && m_choice.SMSChannel() == smsPromo)
        return std::make_unique<TPromoSMS>(m_dataFolder, m_timeouts.http, log);
    if (message.kind == MsgKind::Sms && m_choice.SMSChannel() == smsSerwer)
        return std::make_unique<TSerwerSMS>(m_dataFolder, m_timeouts.http, log);
    return nullptr;
}

} // namespace parcelwick::queue
