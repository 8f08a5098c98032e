/*
 * Turns one FailedDelivery into a delivery report and hands it to m_queue. tell() returns early
 * for rows that are not raw mail, for an empty recipient list, for a missing or null sender and
 * when notices are switched off. After that it resolves the sender, fills an UndeliveredMessage
 * and queues the report; a std::exception in this second stage is logged and goes no further.
 */
#include "queue/FailureNotices.h"

#include "config/SendmailSettings.h"
#include "core/Error.h"
#include "mime/DeliveryReport.h"
#include "mime/LocalAddress.h"
#include "protocol/MsgKind.h"
#include "queue/LocalMail.h"
#include "queue/LogTextDisplay.h"

#include <QDateTime>
#include <QDebug>

using namespace parcelwick::mime;

namespace parcelwick::queue {

using namespace Qt::StringLiterals;

FailureNotices::FailureNotices(QString dataFolder, const LocalMail &localMail, Queue queue)
    : m_dataFolder(std::move(dataFolder))
    , m_localMail(localMail)
    , m_queue(std::move(queue))
{
}

void FailureNotices::tell(const FailedDelivery &failed) const
{
    if (failed.row.typ != int(protocol::MsgKind::RawEmail) || failed.recipients.isEmpty())
        return;
    RawMail raw = parseRawMailField(failed.row.tresc);
    // No sender to tell, or a notice itself: nothing, so that notices never answer each other.
    if (raw.sender.isEmpty() || raw.sender == u"<>"_s)
        return;
    if (!config::SendmailSettings::read(m_dataFolder).notices)
        return;
    try {
        // A local sender is replaced by what the aliases give, so one notice may go to several
        // addresses.
        const QStringList to = m_localMail.resolve({raw.sender}).addresses;
        UndeliveredMessage undelivered;
        undelivered.id = failed.row.id;
        // Only the message is moved out; the sender is copied, as the catch below still prints it.
        undelivered.message = std::move(raw.message);
        undelivered.sender = raw.sender;
        if (failed.row.queuedAt > 0)
            undelivered.queuedAt = QDateTime::fromMSecsSinceEpoch(failed.row.queuedAt);
        // value(i) yields a default entry past the end, so reasons may be shorter than recipients.
        for (qsizetype i = 0; i < failed.recipients.size(); ++i)
            undelivered.recipients.append({failed.recipients[i], displayLogText(failed.reasons.value(i))});
        undelivered.summary = failed.summary;
        undelivered.expired = failed.expired;
        m_queue(deliveryReport(undelivered), to, failed.row.owner);
    } catch (const std::exception &e) {
        // The message stays held and its log says why; only the notice is lost.
        qWarning().noquote() << "Parcelwick: no failure notice for message" << failed.row.id << "to" << raw.sender
                             << "can be queued:" << core::errorText(e);
    }
}

} // namespace parcelwick::queue
