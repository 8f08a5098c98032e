/*
 * Tells why a message waits when its kind has no channel, and warns of it on the console without
 * repeating itself. reason() and noteWaiting() ask the ChannelSource anew on each call. Two flags,
 * reached through told(), remember which warnings are out, and settingsChanged() clears a flag
 * once its channel exists.
 */
#include "queue/MissingChannels.h"

#include "presentation/Prompter.h"
#include "queue/ChannelSource.h"

namespace parcelwick::queue {

using namespace Qt::StringLiterals;
using protocol::MsgKind;

QString noChannelText(MsgKind kind)
{
    if (kind == MsgKind::Sms)
        return u"no SMS gateway is configured; the message waits in the queue until one is (SMSChannel= in "
               u"[MAILCONF] with [PROMOSMS] or [SerwerSMS], parcelwick.ini(5))"_s;
    return u"no e-mail channel is configured; the message waits in the queue until one is (MailChannel=1 in "
           u"[MAILCONF] with [SMTP], parcelwick.ini(5))"_s;
}

MissingChannels::MissingChannels(const ChannelSource &channels)
    : m_channels(channels)
{
}

QString MissingChannels::reason(MsgKind kind) const
{
    return m_channels.hasChannelFor(kind) ? QString() : noChannelText(kind);
}

void MissingChannels::noteWaiting(qint64 id, MsgKind kind)
{
    if (m_channels.hasChannelFor(kind) || told(kind))
        return;
    // Of two waiting SMS only the first gets a line; the second finds the flag set and returns
    // above.
    told(kind) = true;
    presentation::printConsoleLine(u"Parcelwick"_s, u"message %1 is queued, but %2"_s.arg(id).arg(noChannelText(kind)),
                                   presentation::Priority::Warning);
}

void MissingChannels::settingsChanged()
{
    // told() gives every kind but Sms the mail flag, so checking Email is what resets it.
    for (const MsgKind kind : {MsgKind::Email, MsgKind::Sms}) {
        if (m_channels.hasChannelFor(kind))
            told(kind) = false;
    }
}

bool &MissingChannels::told(MsgKind kind)
{
    return kind == MsgKind::Sms ? m_smsTold : m_mailTold;
}

} // namespace parcelwick::queue
