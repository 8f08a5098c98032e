#include "queue/QueueJournal.h"

#include "queue/QueueError.h"

#include <QIODevice>
#include <QtEndian>

#include <array>

using namespace Qt::StringLiterals;

namespace {
constexpr qsizetype FrameHeaderSize = 8;
// Larger than any row the bus can deliver; a bigger length is damage, not data.
constexpr quint32 MaxPayload = 256u * 1024 * 1024;

constexpr std::array<quint32, 256> makeCrcTable()
{
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr auto CrcTable = makeCrcTable();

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
        break;
    case JournalRecord::Delete:
    case JournalRecord::MoveToLast:
        break;
    default:
        return false;
    }
    record.kind = static_cast<JournalRecord::Kind>(kind);
    return in.ok() && in.atEnd();
}

bool restIsZero(QIODevice &device)
{
    while (!device.atEnd()) {
        const QByteArray chunk = device.read(64 * 1024);
        if (chunk.isEmpty())
            return true;
        for (char c : chunk) {
            if (c != 0)
                return false;
        }
    }
    return true;
}
} // namespace

quint32 crc32(const char *data, qsizetype size)
{
    quint32 c = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i)
        c = CrcTable[(c ^ static_cast<quint8>(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

QByteArray encodeJournalRecord(const JournalRecord &record)
{
    const JournalRecord::Kind kind = record.kind;
    const QueueRow &row = record.row;
    qsizetype size = FrameHeaderSize + 1 + 8 + 8;
    if (kind == JournalRecord::Append)
        size += 4 + 4 + 4 * 4 + row.tresc.size() + row.adresat.size() + row.temat.size() + row.attachments.size();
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
    for (;;) {
        const qint64 at = scan.validEnd;
        const QByteArray header = device.read(FrameHeaderSize);
        if (header.isEmpty())
            return scan;
        if (header.size() < FrameHeaderSize) {
            scan.tornTail = true;
            return scan;
        }
        const auto length = qFromLittleEndian<quint32>(header.constData());
        const auto checksum = qFromLittleEndian<quint32>(header.constData() + 4);
        if (length == 0 || length > MaxPayload) {
            if (restIsZero(device) && (length == 0 && checksum == 0)) {
                scan.tornTail = true;
                return scan;
            }
            throw damaged(at, u"impossible record length %1"_s.arg(length));
        }
        const QByteArray payload = device.read(length);
        if (payload.size() < qsizetype(length)) {
            scan.tornTail = true;
            return scan;
        }
        if (crc32(payload.constData(), payload.size()) != checksum) {
            if (restIsZero(device)) {
                scan.tornTail = true;
                return scan;
            }
            throw damaged(at, u"checksum mismatch"_s);
        }
        JournalRecord record;
        if (!decodePayload(payload, record))
            throw damaged(at, u"unknown record"_s);
        if (record.sequence <= lastSequence)
            throw damaged(at, u"sequence numbers do not rise"_s);
        lastSequence = record.sequence;
        scan.validEnd = at + FrameHeaderSize + length;
        visit(std::move(record));
    }
}
