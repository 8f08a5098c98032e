#pragma once

#include "queue/SendCycle.h"

#include <QString>

#include <functional>

namespace parcelwick::queue {

class LocalMail;

// Tells the sender of a message handed over whole (the sendmail door, QueueRawMail) when the
// cycle gives up on some of its recipients: one failure notice (RFC 3464) per FailedDelivery,
// queued like any message, with the null envelope sender. Never for a message without an
// envelope sender, nor for a notice; [Sendmail] Notices=0 turns them off.
class FailureNotices {
public:
    // Queues a notice (the message, its envelope recipients) as the user owner's; throws what
    // queueing throws.
    using Queue = std::function<void(const QByteArray &message, const QStringList &recipients, quint32 owner)>;

    FailureNotices(QString dataFolder, const LocalMail &localMail, Queue queue);

    void tell(const FailedDelivery &failed) const;

private:
    const QString m_dataFolder;
    const LocalMail &m_localMail;
    const Queue m_queue;
};

} // namespace parcelwick::queue
