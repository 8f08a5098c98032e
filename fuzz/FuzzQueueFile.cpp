// The queue file reader and the journal scanner on any bytes. Bit 0 of the first byte picks the
// reader; with bit 1 set as well, the checksum of every whole journal frame is put right first,
// so the record decoder behind it is reached. A snapshot that reads is written and read back to
// the same rows.
#include "FuzzInput.h"

#include "queue/QueueError.h"
#include "queue/QueueJournal.h"
#include "queue/QueueSnapshot.h"

#include <QBuffer>

#include <QtEndian>

#include <cstdlib>

using namespace parcelwick::queue;

using namespace Qt::StringLiterals;

namespace {
void fixChecksums(QByteArray &journal)
{
    qsizetype at = 0;
    while (journal.size() - at >= 8) {
        const auto length = qFromLittleEndian<quint32>(journal.constData() + at);
        if (length > journal.size() - at - 8)
            return;
        qToLittleEndian(crc32(journal.constData() + at + 8, length), journal.data() + at + 4);
        at += 8 + length;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    QByteArray bytes = fuzzBytes(data + 1, size - 1);
    if ((data[0] & 3) == 3)
        fixChecksums(bytes);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
        if (data[0] & 1) {
            (void)scanJournal(buffer, u"PWTable.journal"_s,
                              [](JournalRecord &&record) { (void)encodeJournalRecord(record); });
        } else {
            const QueueSnapshot snapshot = readQueueSnapshot(buffer, u"PWTable.dat"_s);
            QByteArray written;
            QBuffer out(&written);
            out.open(QIODevice::WriteOnly);
            if (!writeQueueSnapshot(out, snapshot.rows, snapshot.nextId, snapshot.lastSequence))
                std::abort();
            out.close();
            out.open(QIODevice::ReadOnly);
            const QueueSnapshot again = readQueueSnapshot(out, u"PWTable.dat"_s);
            if (again.rows.size() != snapshot.rows.size() || again.nextId != snapshot.nextId)
                std::abort();
        }
    } catch (const QueueFileError &) {
    }
    return 0;
}
