/*
 * Turns the queue into one XML document and back. The root element carries the version and two
 * counters, then come the column definitions, then the rows. In a row, the numbers and short facts
 * are attributes, while the text columns and the finished recipients are child elements. Writing
 * is one streaming pass that can be stopped between rows. Reading goes through a class whose
 * methods share one parser position and one growing snapshot, each leaving the parser at the end
 * of the element it handled. Refused input ends in an exception, so the caller never receives a
 * half-filled snapshot.
 */
#include "queue/QueueSnapshot.h"

#include <limits>

#include "queue/QueueError.h"

#include <QHash>
#include <QIODevice>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

using namespace parcelwick::protocol;

namespace parcelwick::queue {

using namespace Qt::StringLiterals;

namespace {
// The reader takes this number and no other, so raising it shuts out files already on disk. Row
// attributes added later manage without that: a missing one leaves the default in QueueRow.
constexpr int FormatVersion = 1;
const QString RootTag = u"ParcelwickQueue"_s;

// These words are part of the file format: readFields() compares them with what the writer stored,
// so a changed spelling makes existing files unreadable.
QString typeName(QueueFields::Type type)
{
    switch (type) {
    case QueueFields::Type::AutoInc:
        return u"autoinc"_s;
    case QueueFields::Type::Int32:
        return u"int32"_s;
    case QueueFields::Type::Text:
        return u"text"_s;
    case QueueFields::Type::String:
        return u"string"_s;
    }
    return {};
}

// XML cannot carry most control characters, a carriage return survives only as a reference,
// and readers normalise some sequences; such values are stored as Base64 instead.
bool needsBase64(const QByteArray &utf8)
{
    // Decoding invalid UTF-8 to a QString would put replacement characters in place of the bad
    // bytes; Base64 brings back the exact bytes.
    if (!QUtf8StringView(utf8).isValidUtf8())
        return true;
    // Looking at single bytes is enough, as the bytes of a multi-byte UTF-8 sequence are all 0x80
    // or above. "a\nb" stays readable text, while "a\r\nb" goes to Base64 because of its 0x0D.
    // U+FFFE is EF BF BE and U+FFFF is EF BF BF, hence the test on the third byte.
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 && c != '\t' && c != '\n')
            return true;
        // U+FFFE and U+FFFF are not XML characters.
        if (c == 0xEF && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0xBF &&
            static_cast<unsigned char>(utf8[i + 2]) >= 0xBE)
            return true;
    }
    return false;
}

void writeText(QXmlStreamWriter &xml, int field, const QByteArray &value)
{
    // No element at all stands for an empty value: the reader then leaves the field as QueueRow
    // starts it, which is empty too.
    if (value.isEmpty())
        return;
    xml.writeStartElement(QLatin1StringView(QueueFields::definition(field).name));
    if (needsBase64(value)) {
        xml.writeAttribute(u"enc"_s, u"base64"_s);
        // Base64 is pure ASCII, so the trip through Latin-1 loses nothing. The bytes 61 0D become
        // "YQ0=", and readText() decodes them again because of the enc attribute.
        xml.writeCharacters(QString::fromLatin1(value.toBase64()));
    } else {
        xml.writeCharacters(QString::fromUtf8(value));
    }
    xml.writeEndElement();
}

// Good for one read() only, which moves the snapshot out. The device is read piece by piece as
// parsing goes on, so it must stay open until read() returns.
class SnapshotReader {
public:
    SnapshotReader(QIODevice &device, const QString &fileName)
        : m_xml(&device)
        , m_fileName(fileName)
    {
    }

    QueueSnapshot read()
    {
        // An empty device, text that is not XML and a foreign root element all end here with the
        // same message.
        if (!m_xml.readNextStartElement() || m_xml.name() != RootTag)
            fail(u"it is not a Parcelwick queue file"_s);
        const auto attrs = m_xml.attributes();
        // A missing version attribute converts to 0 and is refused like any other wrong number.
        if (attrs.value(QLatin1StringView("version")).toInt() != FormatVersion)
            fail(u"unsupported format version \"%1\""_s.arg(attrs.value(QLatin1StringView("version"))));
        // Needed before the rows, since readRows() checks each ID against it.
        m_snapshot.nextId = number(attrs.value(QLatin1StringView("nextId")), u"nextId"_s);
        // number() has refused negative values, so the cast to unsigned keeps the value.
        m_snapshot.lastSequence =
            static_cast<quint64>(number(attrs.value(QLatin1StringView("lastSequence")), u"lastSequence"_s));
        bool sawFields = false;
        // The loop ends at the root's closing tag, but also on a parse error, such as a file cut
        // short. The loop in readRows() stops just as quietly, so the hasError() check below is
        // what keeps a truncated queue from being accepted.
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() == u"Fields") {
                readFields();
                sawFields = true;
            } else if (m_xml.name() == u"Rows") {
                if (!sawFields)
                    fail(u"rows come before the field definitions"_s);
                readRows();
            } else {
                fail(u"unexpected element <%1>"_s.arg(m_xml.name()));
            }
        }
        if (m_xml.hasError())
            fail(m_xml.errorString());
        if (!sawFields)
            fail(u"the field definitions are missing"_s);
        return std::move(m_snapshot);
    }

private:
    // Callers count on this never returning: after a failed Base64 decoding, for instance, the
    // next statement uses the decoded value. The line reported is where the parser stands, which
    // can be past the start of the faulty element.
    [[noreturn]] void fail(const QString &why) const
    {
        throw QueueFileError(
            u"The queue file %1 cannot be read (line %2): %3"_s.arg(m_fileName).arg(m_xml.lineNumber()).arg(why));
    }

    // An absent attribute arrives as empty text and fails the conversion, which makes the
    // attribute required. Optional ones are therefore tested with hasAttribute() first.
    qint64 number(QStringView text, const QString &what) const
    {
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        if (!ok || value < 0)
            fail(u"%1 is not a valid number"_s.arg(what));
        return value;
    }

    void readFields()
    {
        int index = 0;
        while (m_xml.readNextStartElement()) {
            // The index is checked before definition() is asked, so a surplus Field element cannot
            // reach past the table.
            if (m_xml.name() != u"Field" || index >= QueueFields::Count)
                fail(u"unexpected field definition"_s);
            const auto &def = QueueFields::definition(index);
            const auto attrs = m_xml.attributes();
            // The writer stores a size for String fields only, so other types are not compared.
            const bool sizeMatches =
                def.type != QueueFields::Type::String || attrs.value(QLatin1StringView("size")).toInt() == def.size;
            if (attrs.value(QLatin1StringView("name")) != QLatin1StringView(def.name) ||
                attrs.value(QLatin1StringView("type")) != typeName(def.type) || !sizeMatches)
                fail(u"field %1 is not defined as this version expects"_s.arg(index));
            // Moves to the Field's end tag. Without this the next readNextStartElement() would
            // meet that end tag, return false and end the loop after one field.
            m_xml.skipCurrentElement();
            ++index;
        }
        if (index != QueueFields::Count)
            fail(u"the file defines %1 fields instead of %2"_s.arg(index).arg(int(QueueFields::Count)));
    }

    void readRows()
    {
        // Used as a set; the stored value has no meaning.
        QHash<qint64, bool> seen;
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() != u"Row")
                fail(u"unexpected element <%1>"_s.arg(m_xml.name()));
            QueueRow row;
            const auto attrs = m_xml.attributes();
            row.id = number(attrs.value(QLatin1StringView("ID")), u"ID"_s);
            row.typ = int32(attrs.value(QLatin1StringView("typ")), u"typ"_s);
            row.status = int32(attrs.value(QLatin1StringView("status")), u"status"_s);
            // Written since messages carry their queueing time; older files have none.
            if (attrs.hasAttribute(QLatin1StringView("queued")))
                row.queuedAt = number(attrs.value(QLatin1StringView("queued")), u"queued"_s);
            // Written since the machine's instance keeps whose a message is; rows without it are root's.
            if (attrs.hasAttribute(QLatin1StringView("owner"))) {
                // An ID up to 4294967295 fits. Without the upper bound, 4294967296 would wrap to 0
                // in the cast and the row would become root's.
                const qint64 owner = number(attrs.value(QLatin1StringView("owner")), u"owner"_s);
                if (owner < 0 || owner > qint64(std::numeric_limits<quint32>::max()))
                    fail(u"owner %1 is not a user ID"_s.arg(owner));
                row.owner = quint32(owner);
            }
            // Written since callers may name the account; older files have none.
            row.account = attrs.value(QLatin1StringView("account")).toUtf8();
            // Written since attempts are timed and rows can be held; older files have none.
            if (attrs.hasAttribute(QLatin1StringView("lastAttempt")))
                row.lastAttemptAt = number(attrs.value(QLatin1StringView("lastAttempt")), u"lastAttempt"_s);
            if (attrs.hasAttribute(QLatin1StringView("permanentFailures")))
                row.permanentFailures =
                    int32(attrs.value(QLatin1StringView("permanentFailures")), u"permanentFailures"_s);
            // Written since an attempt the program died in is counted; older files have none.
            if (attrs.hasAttribute(QLatin1StringView("unfinished")))
                row.unfinishedAttempts = int32(attrs.value(QLatin1StringView("unfinished")), u"unfinished"_s);
            // Only "1" holds a row; a missing attribute leaves it free to be sent.
            row.held = attrs.value(QLatin1StringView("held")) == u"1";
            row.holdReason = attrs.value(QLatin1StringView("holdReason")).toUtf8();
            // QueueStore::load() finds rows by ID through a hash when it replays the journal, so
            // with a repeated ID the records would reach just one of the two rows. With nextId 8,
            // the highest ID accepted is 7.
            if (seen.contains(row.id) || row.id >= m_snapshot.nextId)
                fail(u"row ID %1 is repeated or not below nextId"_s.arg(row.id));
            seen.insert(row.id, true);
            while (m_xml.readNextStartElement())
                readText(row);
            m_snapshot.rows.push_back(std::move(row));
        }
    }

    // Unlike number(), this lets negative values through; 2147483648 fails, being beyond 32 bits.
    qint32 int32(QStringView text, const QString &what) const
    {
        bool ok = false;
        const int value = text.toInt(&ok);
        if (!ok)
            fail(u"%1 is not a valid number"_s.arg(what));
        return value;
    }

    void readText(QueueRow &row)
    {
        // Added later: the recipients an attempt finished with, when some still wait.
        if (m_xml.name() == u"Done") {
            // The attributes are taken before skipCurrentElement() moves the parser on. Without a
            // "refused" attribute the refusal is empty, which marks the recipient as delivered.
            const auto attrs = m_xml.attributes();
            RecipientMark mark{attrs.value(QLatin1StringView("to")).toUtf8(),
                               attrs.value(QLatin1StringView("refused")).toUtf8()};
            m_xml.skipCurrentElement();
            if (mark.address.isEmpty())
                fail(u"a <Done> element names no recipient"_s);
            row.recipientMarks.append(std::move(mark));
            return;
        }
        // The enc attribute must be read before readElementText(), which leaves the parser on the
        // end tag, where there are no attributes.
        const int field = QueueFields::indexOf(m_xml.name());
        const bool base64 = m_xml.attributes().value(QLatin1StringView("enc")) == u"base64";
        // A child element inside the text counts as an error here, which the check below turns
        // into an exception.
        const QString text = m_xml.readElementText();
        if (m_xml.hasError())
            fail(m_xml.errorString());
        QByteArray value;
        if (base64) {
            // The default decoding would skip characters that are not Base64 and return altered
            // bytes; this option reports them instead.
            auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                fail(u"a Base64 value is damaged"_s);
            value = std::move(*decoded);
        } else {
            value = compactUtf8(text);
        }
        switch (field) {
        case QueueFields::Tresc:
            row.tresc = std::move(value);
            break;
        case QueueFields::Adresat:
            // An overlong value is shortened to the field's limit, not refused; the body above has
            // no limit here.
            row.adresat = utf8Prefix(std::move(value), AdresatSize);
            break;
        case QueueFields::Temat:
            row.temat = utf8Prefix(std::move(value), TematSize);
            break;
        case QueueFields::Attachments:
            row.attachments = utf8Prefix(std::move(value), AttachmentsSize);
            break;
        // Unknown names arrive as -1. ID, Typ and Status end here too, as they are accepted as
        // attributes only.
        default:
            fail(u"unexpected element <%1> in a row"_s.arg(m_xml.name()));
        }
    }

    QXmlStreamReader m_xml;
    QString m_fileName;
    QueueSnapshot m_snapshot;
};
} // namespace

bool writeQueueSnapshot(QIODevice &device, const std::deque<QueueRow> &rows, qint64 nextId, quint64 lastSequence,
                        const std::function<bool()> &goOn)
{
    QXmlStreamWriter xml(&device);
    // The indentation goes between elements and not into those that hold text, so stored values
    // stay unchanged.
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(1);
    xml.writeStartDocument();
    xml.writeStartElement(RootTag);
    xml.writeAttribute(u"version"_s, QString::number(FormatVersion));
    xml.writeAttribute(u"nextId"_s, QString::number(nextId));
    xml.writeAttribute(u"lastSequence"_s, QString::number(lastSequence));
    xml.writeStartElement(u"Fields"_s);
    // readFields() expects the definitions in just this order and number.
    for (int i = 0; i < QueueFields::Count; ++i) {
        const auto &def = QueueFields::definition(i);
        xml.writeEmptyElement(u"Field"_s);
        xml.writeAttribute(u"name"_s, QLatin1StringView(def.name));
        xml.writeAttribute(u"type"_s, typeName(def.type));
        if (def.type == QueueFields::Type::String)
            xml.writeAttribute(u"size"_s, QString::number(def.size));
    }
    xml.writeEndElement();
    xml.writeStartElement(u"Rows"_s);
    for (const QueueRow &row : rows) {
        xml.writeStartElement(u"Row"_s);
        xml.writeAttribute(u"ID"_s, QString::number(row.id));
        xml.writeAttribute(u"typ"_s, QString::number(row.typ));
        xml.writeAttribute(u"status"_s, QString::number(row.status));
        // From here on, an attribute is written only when it differs from the default the reader
        // would assume.
        if (row.queuedAt > 0)
            xml.writeAttribute(u"queued"_s, QString::number(row.queuedAt));
        if (row.owner != 0)
            xml.writeAttribute(u"owner"_s, QString::number(row.owner));
        if (!row.account.isEmpty())
            xml.writeAttribute(u"account"_s, QString::fromUtf8(row.account));
        if (row.lastAttemptAt > 0)
            xml.writeAttribute(u"lastAttempt"_s, QString::number(row.lastAttemptAt));
        if (row.permanentFailures != 0)
            xml.writeAttribute(u"permanentFailures"_s, QString::number(row.permanentFailures));
        if (row.unfinishedAttempts > 0)
            xml.writeAttribute(u"unfinished"_s, QString::number(row.unfinishedAttempts));
        if (row.held) {
            xml.writeAttribute(u"held"_s, u"1"_s);
            // One printable line (see holdReasonText()), which an attribute carries unchanged.
            xml.writeAttribute(u"holdReason"_s, QString::fromUtf8(row.holdReason));
        }
        writeText(xml, QueueFields::Tresc, row.tresc);
        writeText(xml, QueueFields::Adresat, row.adresat);
        writeText(xml, QueueFields::Temat, row.temat);
        writeText(xml, QueueFields::Attachments, row.attachments);
        for (const RecipientMark &mark : row.recipientMarks) {
            // One printable line each (see SendCycle), which an attribute carries unchanged.
            xml.writeStartElement(u"Done"_s);
            xml.writeAttribute(u"to"_s, QString::fromUtf8(mark.address));
            if (!mark.refusal.isEmpty())
                xml.writeAttribute(u"refused"_s, QString::fromUtf8(mark.refusal));
            xml.writeEndElement();
        }
        xml.writeEndElement();
        // An empty goOn must not be called, as that throws, so it is tested first. Asking after a
        // finished row bounds the wait for a cancel to one row.
        if (xml.hasError() || (goOn && !goOn()))
            return false;
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    // Covers what the writer has handed to the device; a buffering device may still hold data,
    // which is why writeSnapshotFile() flushes afterwards.
    return !xml.hasError();
}

QueueSnapshot readQueueSnapshot(QIODevice &device, const QString &fileName)
{
    return SnapshotReader(device, fileName).read();
}

} // namespace parcelwick::queue
