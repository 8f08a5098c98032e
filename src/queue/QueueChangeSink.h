#pragma once

#include "queue/QueueRow.h"

namespace parcelwick::queue {

// Receives every change before it is applied, so it can be made durable first. A sink that
// throws stops the change: the table is then left as it was.
class QueueChangeSink {
public:
    virtual ~QueueChangeSink() = default;
    virtual void recordAppend(const QueueRow &row) = 0;
    virtual void recordDelete(qint64 id) = 0;
    // The row with this ID takes state and, when moveToLast, goes to the end of the queue.
    virtual void recordUpdate(qint64 id, const RowState &state, bool moveToLast) = 0;
};

} // namespace parcelwick::queue
