#pragma once

#include "queue/QueueRow.h"

#include <deque>
#include <functional>

class QIODevice;

namespace parcelwick::queue {

// The whole queue as PWTable.dat holds it: field definitions, rows in order, the next ID and
// the sequence number of the last journal record the snapshot already contains.
struct QueueSnapshot {
    std::deque<QueueRow> rows;
    qint64 nextId = 1;
    quint64 lastSequence = 0;
};

// Writes the XML document. Returns false when the device reports a write error, or when goOn,
// asked after each row, answers false (the document is left unfinished).
[[nodiscard]] bool writeQueueSnapshot(QIODevice &device, const std::deque<QueueRow> &rows, qint64 nextId,
                                      quint64 lastSequence, const std::function<bool()> &goOn = {});

// Reads a document written by writeQueueSnapshot. Input is untrusted: anything malformed,
// unknown or inconsistent throws QueueFileError naming fileName.
QueueSnapshot readQueueSnapshot(QIODevice &device, const QString &fileName);

} // namespace parcelwick::queue
