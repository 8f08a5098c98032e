#include "queue/QueueJournal.h"

#include "queue/QueueError.h"

#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <array>

namespace parcelwick::queue {

using namespace Qt::StringLiterals;

namespace {
constexpr qsizetype FrameHeaderSize = 8;
// Larger than any row the bus can deliver; a bigger length is damage, not data.
constexpr quint32 MaxPayload = 256u * 1024 * 1024;

// CRC-32 (IEEE 802.3, as zlib computes it) eight bytes a step ("slicing-by-8"): every start checks
// each byte of the journal, and a byte at a time took most of the time a long journal's replay did.
// Table k gives the CRC of a byte followed by k zero bytes.
constexpr std::array<std::array<quint32, 256>, 8> makeCrcTables()
{
    std::array<std::array<quint32, 256>, 8> tables{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][i] = c;
    }
    for (size_t k = 1; k < 8; ++k) {
        for (size_t i = 0; i < 256; ++i)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
    }
    return tables;
}
constexpr auto CrcTables = makeCrcTables();

void putU32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}
void putU64(QByteArray &out, quint64 v)
{
    char b[8];
    qToLittleEndian(v, b);
    out.append(b, 8);
}
void putBytes(QByteArray &out, const QByteArray &bytes)
{
    putU32(out, static_cast<quint32>(bytes.size()));
    out.append(bytes);
}

// Reads the fields of one payload; any overrun means the payload is not one of ours.
class PayloadReader {
public:
    explicit PayloadReader(const QByteArray &payload)
        : m_data(payload)
    {
    }
    bool ok() const { return m_ok; }
    bool atEnd() const { return m_pos == m_data.size(); }
    quint8 u8()
    {
        if (!need(1))
            return 0;
        return static_cast<quint8>(m_data[m_pos++]);
    }
    quint32 u32()
    {
        if (!need(4))
            return 0;
        const auto v = qFromLittleEndian<quint32>(m_data.constData() + m_pos);
        m_pos += 4;
        return v;
    }
    quint64 u64()
    {
        if (!need(8))
            return 0;
        const auto v = qFromLittleEndian<quint64>(m_data.constData() + m_pos);
        m_pos += 8;
        return v;
    }
    QByteArray bytes()
    {
        const quint32 n = u32();
        if (!need(n))
            return {};
        QByteArray out = m_data.mid(m_pos, n);
        m_pos += n;
        return out;
    }

private:
    bool need(qsizetype n)
    {
        if (!m_ok || m_data.size() - m_pos < n)
            m_ok = false;
        return m_ok;
    }
    const QByteArray &m_data;
    qsizetype m_pos = 0;
    bool m_ok = true;
};

bool decodePayload(const QByteArray &payload, JournalRecord &record)
{
    PayloadReader in(payload);
    const quint8 kind = in.u8();
    record.sequence = in.u64();
    record.row.id = static_cast<qint64>(in.u64());
    switch (kind) {
    case JournalRecord::Append:
        record.row.typ = static_cast<qint32>(in.u32());
        record.row.status = static_cast<qint32>(in.u32());
        record.row.tresc = in.bytes();
        record.row.adresat = in.bytes();
        record.row.temat = in.bytes();
        record.row.attachments = in.bytes();
        // Added later: records written before it end here and read as "time not known".
        if (!in.atEnd())
            record.row.queuedAt = static_cast<qint64>(in.u64());
        if (!in.atEnd())
            record.row.owner = in.u32();
        if (!in.atEnd()) // added later still: the account its caller named, only when one was
            record.row.account = in.bytes();
        break;
    case JournalRecord::Delete:
    case JournalRecord::MoveToLast:
        break;
    case JournalRecord::Update: {
        record.state.status = static_cast<qint32>(in.u32());
        record.state.lastAttemptAt = static_cast<qint64>(in.u64());
        record.state.permanentFailures = static_cast<qint32>(in.u32());
        const quint8 flags = in.u8();
        record.state.held = (flags & 1) != 0;
        record.moveToLast = (flags & 2) != 0;
        record.state.holdReason = in.bytes();
        if (flags > 15)
            return false;
        // Added later: the recipients an attempt has finished with, when some still wait.
        if ((flags & 4) != 0) {
            const quint32 count = in.u32();
            if (count == 0 || count > quint32(payload.size()))
                return false;
            for (quint32 i = 0; i < count && in.ok(); ++i) {
                RecipientMark mark;
                mark.address = in.bytes();
                mark.refusal = in.bytes();
                record.state.recipientMarks.append(std::move(mark));
            }
        }
        // Added later still: the attempts that never ended, only when there are some.
        if ((flags & 8) != 0) {
            record.state.unfinishedAttempts = static_cast<qint32>(in.u32());
            if (record.state.unfinishedAttempts <= 0)
                return false;
        }
        break;
    }
    default:
        return false;
    }
    record.kind = static_cast<JournalRecord::Kind>(kind);
    return in.ok() && in.atEnd();
}

bool allZero(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// Payload layout: kind (1), sequence (8), row ID (8); an append adds typ (4), status (4), four
// fields, each a length (4) and its bytes, the time it was queued (8), its owner's user ID (4)
// (each missing in records of older versions) and, only when its caller named one, the account:
// a length (4) and its bytes. An update adds status (4), last attempt (8), permanent failures (4),
// flags (1: held, moved to the end, recipient marks follow, unfinished attempts follow) and the hold reason, a length
// (4) and its bytes; with recipient marks, their count (4) and for each the address and the refusal, each a length (4)
// and its bytes; with unfinished attempts, their number (4).
constexpr qsizetype FixedPayload = 17;
constexpr qsizetype AppendFixedPayload = FixedPayload + 8 + 4 * 4;
constexpr qsizetype UpdateFixedPayload = FixedPayload + 4 + 8 + 4 + 1 + 4;

// Whether bytes could be the start of a record written after one with lastSequence (0: none):
// what a write cut short by a crash leaves. Empty when it could; otherwise why not.
QString notARecordStart(QByteArrayView bytes, quint64 lastSequence)
{
    if (bytes.size() < FrameHeaderSize)
        return {};
    const auto length = qFromLittleEndian<quint32>(bytes.data());
    if (length == 0 || length > MaxPayload)
        return u"impossible record length %1"_s.arg(length);
    const QByteArrayView payload =
        bytes.sliced(FrameHeaderSize, std::min<qsizetype>(bytes.size() - FrameHeaderSize, length));
    if (payload.isEmpty())
        return {};
    const auto kind = static_cast<quint8>(payload[0]);
    if (kind != JournalRecord::Append && kind != JournalRecord::Delete && kind != JournalRecord::MoveToLast &&
        kind != JournalRecord::Update)
        return u"unknown record kind %1"_s.arg(kind);
    if ((kind == JournalRecord::Delete || kind == JournalRecord::MoveToLast) && length != FixedPayload)
        return u"impossible record length %1"_s.arg(length);
    if (kind == JournalRecord::Update) {
        if (length < UpdateFixedPayload)
            return u"impossible record length %1"_s.arg(length);
        if (payload.size() >= UpdateFixedPayload) {
            const bool marks = (static_cast<quint8>(payload[UpdateFixedPayload - 5]) & 4) != 0;
            const qint64 used =
                UpdateFixedPayload + qFromLittleEndian<quint32>(payload.data() + UpdateFixedPayload - 4);
            const quint8 flags = static_cast<quint8>(payload[UpdateFixedPayload - 5]);
            const qint64 unfinished = (flags & 8) != 0 ? 4 : 0;
            if (marks ? used + 4 + unfinished > qint64(length) : used + unfinished != qint64(length))
                return u"its fields do not fill the record"_s;
        }
    }
    if (payload.size() >= 9 && lastSequence > 0 && qFromLittleEndian<quint64>(payload.data() + 1) != lastSequence + 1)
        return u"the record does not follow the one before it"_s;
    if (kind == JournalRecord::Append) {
        if (length < AppendFixedPayload)
            return u"impossible record length %1"_s.arg(length);
        // The field lengths that are there must fit the record, and all four must fill it.
        qsizetype used = FixedPayload + 8;
        for (int field = 0; field < 4; ++field) {
            if (payload.size() < used + 4)
                return {};
            used += 4 + qFromLittleEndian<quint32>(payload.data() + used);
            if (used > qsizetype(length))
                return u"its fields are longer than the record"_s;
        }
        if (used != qsizetype(length) && used + 8 != qsizetype(length) && used + 12 != qsizetype(length)) {
            // The account, after the time and the owner: its length must fill the record.
            const qsizetype accountAt = used + 12;
            if (qsizetype(length) < accountAt + 4)
                return u"its fields do not fill the record"_s;
            if (payload.size() >= accountAt + 4 &&
                accountAt + 4 + qFromLittleEndian<quint32>(payload.data() + accountAt) != qsizetype(length))
                return u"its fields do not fill the record"_s;
        }
    }
    return {};
}

// Where in bytes (after its first byte) a whole, intact record that follows lastSequence
// begins, or -1. Bounded work: a very long damaged stretch counts as holding one.
qsizetype nextRecord(QByteArrayView bytes, quint64 lastSequence)
{
    constexpr qint64 MaxCheckedBytes = 64LL * 1024 * 1024;
    qint64 checked = 0;
    for (qsizetype at = 1; at + FrameHeaderSize < bytes.size(); ++at) {
        const auto length = qFromLittleEndian<quint32>(bytes.data() + at);
        if (length < FixedPayload || length > MaxPayload || length > bytes.size() - at - FrameHeaderSize)
            continue;
        const auto checksum = qFromLittleEndian<quint32>(bytes.data() + at + 4);
        const QByteArrayView payload = bytes.sliced(at + FrameHeaderSize, length);
        checked += length;
        if (checked > MaxCheckedBytes)
            return at;
        if (crc32(payload.data(), payload.size()) != checksum)
            continue;
        JournalRecord record;
        if (decodePayload(payload.toByteArray(), record) && record.sequence > lastSequence)
            return at;
    }
    return -1;
}
} // namespace

quint32 crc32(const char *data, qsizetype size)
{
    const auto &t = CrcTables;
    quint32 c = 0xFFFFFFFFu;
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        const quint32 low = c ^ qFromLittleEndian<quint32>(data + i);
        const quint32 high = qFromLittleEndian<quint32>(data + i + 4);
        c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
            t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    for (; i < size; ++i)
        c = t[0][(c ^ static_cast<quint8>(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

QByteArray encodeJournalRecord(const JournalRecord &record)
{
    const JournalRecord::Kind kind = record.kind;
    const QueueRow &row = record.row;
    qsizetype size = FrameHeaderSize + 1 + 8 + 8;
    if (kind == JournalRecord::Append)
        size += 4 + 4 + 4 * 4 + row.tresc.size() + row.adresat.size() + row.temat.size() + row.attachments.size() + 12 +
                (row.account.isEmpty() ? 0 : 4 + row.account.size());
    if (kind == JournalRecord::Update) {
        size += UpdateFixedPayload - FixedPayload + record.state.holdReason.size();
        if (!record.state.recipientMarks.isEmpty())
            size += 4;
        for (const RecipientMark &mark : record.state.recipientMarks)
            size += 8 + mark.address.size() + mark.refusal.size();
        if (record.state.unfinishedAttempts > 0)
            size += 4;
    }
    QByteArray frame;
    frame.reserve(size);
    frame.resize(FrameHeaderSize); // length and checksum, filled in below
    frame.append(static_cast<char>(kind));
    putU64(frame, record.sequence);
    putU64(frame, static_cast<quint64>(row.id));
    if (kind == JournalRecord::Append) {
        putU32(frame, static_cast<quint32>(row.typ));
        putU32(frame, static_cast<quint32>(row.status));
        putBytes(frame, row.tresc);
        putBytes(frame, row.adresat);
        putBytes(frame, row.temat);
        putBytes(frame, row.attachments);
        putU64(frame, static_cast<quint64>(row.queuedAt));
        putU32(frame, row.owner);
        if (!row.account.isEmpty())
            putBytes(frame, row.account);
    }
    if (kind == JournalRecord::Update) {
        const RowState &state = record.state;
        putU32(frame, static_cast<quint32>(state.status));
        putU64(frame, static_cast<quint64>(state.lastAttemptAt));
        putU32(frame, static_cast<quint32>(state.permanentFailures));
        const bool marks = !state.recipientMarks.isEmpty();
        const bool unfinished = state.unfinishedAttempts > 0;
        frame.append(static_cast<char>((state.held ? 1 : 0) | (record.moveToLast ? 2 : 0) | (marks ? 4 : 0) |
                                       (unfinished ? 8 : 0)));
        putBytes(frame, state.holdReason);
        if (marks) {
            putU32(frame, static_cast<quint32>(state.recipientMarks.size()));
            for (const RecipientMark &mark : state.recipientMarks) {
                putBytes(frame, mark.address);
                putBytes(frame, mark.refusal);
            }
        }
        if (unfinished)
            putU32(frame, static_cast<quint32>(state.unfinishedAttempts));
    }
    const char *payload = frame.constData() + FrameHeaderSize;
    const qsizetype payloadSize = frame.size() - FrameHeaderSize;
    qToLittleEndian(static_cast<quint32>(payloadSize), frame.data());
    qToLittleEndian(crc32(payload, payloadSize), frame.data() + 4);
    return frame;
}

JournalScan scanJournal(QIODevice &device, const QString &fileName, const std::function<void(JournalRecord &&)> &visit)
{
    const auto damaged = [&](qint64 at, const QString &why) {
        return QueueFileError(u"The queue journal %1 is damaged at byte %2: %3"_s.arg(fileName).arg(at).arg(why));
    };
    JournalScan scan;
    quint64 lastSequence = 0;
    // Whatever does not read as a record ends the scan. It is the torn tail of a write that a
    // crash cut short only when it is the last thing in the file: zeros, or the start of the
    // record that would come next, with no intact record after it. Anything else would drop
    // acknowledged records without a word, so it stops the start instead.
    const auto endOfRecords = [&](qint64 at, const QByteArray &read) {
        const QByteArray rest = read + device.readAll();
        if (allZero(rest)) {
            scan.tornTail = true;
            return;
        }
        if (const qsizetype next = nextRecord(rest, lastSequence); next >= 0)
            throw damaged(at, u"an intact record follows at byte %1"_s.arg(at + next));
        if (const QString why = notARecordStart(rest, lastSequence); !why.isEmpty())
            throw damaged(at, why);
        scan.tornTail = true;
    };
    for (;;) {
        const qint64 at = scan.validEnd;
        const QByteArray header = device.read(FrameHeaderSize);
        if (header.isEmpty())
            return scan;
        if (header.size() < FrameHeaderSize) {
            endOfRecords(at, header);
            return scan;
        }
        const auto length = qFromLittleEndian<quint32>(header.constData());
        const auto checksum = qFromLittleEndian<quint32>(header.constData() + 4);
        if (length == 0 || length > MaxPayload) {
            endOfRecords(at, header);
            return scan;
        }
        const QByteArray payload = device.read(length);
        JournalRecord record;
        if (payload.size() < qsizetype(length) || crc32(payload.constData(), payload.size()) != checksum) {
            endOfRecords(at, header + payload);
            return scan;
        }
        if (!decodePayload(payload, record))
            throw damaged(at, u"unknown record"_s);
        if (record.sequence <= lastSequence)
            throw damaged(at, u"sequence numbers do not rise"_s);
        lastSequence = record.sequence;
        scan.validEnd = at + FrameHeaderSize + length;
        visit(std::move(record));
    }
}

} // namespace parcelwick::queue
