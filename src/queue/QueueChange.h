#pragma once

#include <QString>

namespace parcelwick::queue {

// What a request to change one queued message by its ID (release, delete) came to.
enum class QueueChange {
    Done,
    NotQueued, // no message with this ID is in the queue
    NotHeld,   // release: the message is queued but not held
    BeingSent, // its delivery is waiting for the server's answer: the outcome will act on the row
};

// Why a change was refused, as the caller is told it; empty for Done.
inline QString refusalText(QueueChange change, qint64 id)
{
    switch (change) {
    case QueueChange::Done:
        break;
    case QueueChange::NotQueued:
        return QStringLiteral("Message %1 is not in the queue").arg(id);
    case QueueChange::NotHeld:
        return QStringLiteral("Message %1 is not held").arg(id);
    case QueueChange::BeingSent:
        return QStringLiteral("the message is being sent; try again when the attempt has ended");
    }
    return {};
}

} // namespace parcelwick::queue
