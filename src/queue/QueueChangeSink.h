#pragma once

#include "queue/QueueRow.h"

// Receives every change before it is applied, so it can be made durable first. A sink that
// throws stops the change: the table is then left as it was.
class QueueChangeSink {
public:
    virtual ~QueueChangeSink() = default;
    virtual void recordAppend(const QueueRow &row) = 0;
    virtual void recordDelete(qint64 id) = 0;
    virtual void recordMoveToLast(qint64 id) = 0;
};
