#pragma once

#include "queue/QueueRow.h"

#include <functional>

class QIODevice;

namespace parcelwick::queue {

// One change of the queue as the journal beside PWTable.dat records it.
struct JournalRecord {
    // MoveToLast (status + 1, to the end) is what older versions wrote for a failed attempt;
    // Update carries the row's new state and whether it moves to the end.
    enum Kind : quint8 { Append = 1, Delete = 2, MoveToLast = 3, Update = 4 };
    Kind kind = Append;
    quint64 sequence = 0;
    QueueRow row;            // Append: the whole row; the others: row.id only
    RowState state;          // Update
    bool moveToLast = false; // Update
};

// A frame is: payload length (u32 LE), CRC-32 of the payload (u32 LE), payload.
QByteArray encodeJournalRecord(const JournalRecord &record);

struct JournalScan {
    qint64 validEnd = 0;   // bytes up to the end of the last good record
    bool tornTail = false; // an incomplete last record was found after validEnd and ignored
};

// Reads the records of a journal in order and hands each to visit. Input is untrusted. An
// incomplete or damaged last record (a write cut short by a crash) ends the scan quietly;
// damage followed by more data, a record that cannot be decoded, or sequence numbers that do
// not rise throw QueueFileError naming fileName.
JournalScan scanJournal(QIODevice &device, const QString &fileName, const std::function<void(JournalRecord &&)> &visit);

quint32 crc32(const char *data, qsizetype size);

} // namespace parcelwick::queue
