/*
 * Converts a queue row between its stored byte fields and the forms used elsewhere: table values
 * by column, a QueuedMessage to send, and the RowState that a journal update carries. Raw mail in
 * tresc and the attachments field each have a packed format, written by rawMailField() and
 * attachmentField() and read back by parseRawMailField() and attachmentPaths(), so each pair must
 * change together. Recipient marks narrow the envelope to the addresses that still wait.
 */
#include "queue/QueueRow.h"

#include "queue/AttachmentCopies.h"

#include "channels/ChannelError.h"
#include "channels/QueuedMessage.h"
#include "mime/AddressList.h"
#include "mime/MimeMessage.h"

#include <algorithm>
#include <array>

using namespace parcelwick::channels;
using namespace parcelwick::mime;
using namespace parcelwick::protocol;

namespace parcelwick::queue {

namespace QueueFields {
namespace {
// A position here is the column number that indexOf() returns and definition() takes, so the order
// must match the constants value() switches on.
constexpr std::array<Definition, Count> Definitions = {{
    {"ID", Type::AutoInc, 0},
    {"typ", Type::Int32, 0},
    {"status", Type::Int32, 0},
    {"tresc", Type::Text, 0},
    {"adresat", Type::String, AdresatSize},
    {"temat", Type::String, TematSize},
    {"attachments", Type::String, AttachmentsSize},
}};
} // namespace

const Definition &definition(int index)
{
    // at() throws std::out_of_range for a bad index; a negative one becomes a huge size_t and is
    // caught too.
    return Definitions.at(static_cast<size_t>(index));
}

int indexOf(QStringView name)
{
    for (int i = 0; i < Count; ++i) {
        if (name.compare(QLatin1StringView(Definitions[static_cast<size_t>(i)].name), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QVariant value(const QueueRow &row, int index)
{
    switch (index) {
    case ID:
        return row.id;
    case Typ:
        return row.typ;
    case Status:
        return row.status;
    case Tresc:
        return QString::fromUtf8(row.tresc);
    case Adresat:
        return QString::fromUtf8(row.adresat);
    case Temat:
        return QString::fromUtf8(row.temat);
    case Attachments:
        // Copied files are shown by name alone, other attachments by their stored paths.
        if (const std::optional<CopiedAttachments> copies = copiedAttachments(row.attachments)) {
            QStringList names;
            for (const CopiedFile &file : copies->files)
                names.append(file.name);
            return names.join(u';');
        }
        return attachmentPaths(row.attachments).join(u';');
    default:
        return {};
    }
}
} // namespace QueueFields

QByteArray utf8Prefix(QByteArray utf8, int maxBytes)
{
    if (utf8.size() > maxBytes) {
        // Example: "zł" is 7A C5 82. With maxBytes 2 the cut falls on 82, steps back to C5 and
        // leaves "z", not half a character.
        qsizetype cut = maxBytes;
        // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
        while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80)
            --cut;
        utf8.truncate(cut);
    }
    utf8.squeeze();
    return utf8;
}

QStringList envelopeRecipients(const QueueRow &row)
{
    // A raw mail carries its recipients inside tresc, so adresat is not read for it.
    if (row.typ == int(MsgKind::RawEmail))
        return parseRawMailField(row.tresc).recipients;
    QStringList addresses;
    // An address field whose parsing throws ChannelError counts as having no recipients; the
    // exception does not reach the caller.
    try {
        for (const mime::MailAddress &mailbox : mime::AddressList::parse(QString::fromUtf8(row.adresat)))
            addresses.append(mailbox.address);
    } catch (const channels::ChannelError &) {
    }
    return addresses;
}

QStringList waitingRecipients(const QueueRow &row)
{
    QStringList waiting = envelopeRecipients(row);
    // Each mark removes every address that equals it apart from case, so duplicates of a finished
    // recipient do not wait either.
    for (const RecipientMark &mark : row.recipientMarks) {
        const QString address = QString::fromUtf8(mark.address);
        waiting.removeIf([&](const QString &a) { return a.compare(address, Qt::CaseInsensitive) == 0; });
    }
    return waiting;
}

QueuedMessage queuedMessage(const QueueRow &row, const QString &dataFolder)
{
    QueuedMessage message;
    message.kind = static_cast<MsgKind>(row.typ); // a kind this program does not know stays as stored
    message.id = row.id;
    message.failureCount = row.status;
    if (message.kind != MsgKind::RawEmail)
        message.body = QString::fromUtf8(row.tresc);
    message.recipients = QString::fromUtf8(row.adresat);
    message.subject = QString::fromUtf8(row.temat);
    message.account = QString::fromUtf8(row.account);
    message.owner = row.owner;
    message.queuedAt = row.queuedAt;
    // Every marked recipient counts as done, delivered or not; a single delivered mark is enough
    // to set partlyDelivered.
    for (const RecipientMark &mark : row.recipientMarks) {
        message.doneRecipients.append(QString::fromUtf8(mark.address));
        message.partlyDelivered = message.partlyDelivered || mark.delivered();
    }
    // The body stays empty and the envelope comes out of tresc. The early return means the
    // attachments field is not read for a raw mail.
    if (message.kind == MsgKind::RawEmail) {
        RawMail raw = parseRawMailField(row.tresc);
        message.body.clear();
        message.raw = std::move(raw.message);
        message.envelopeSender = raw.sender;
        message.envelopeRecipients = raw.recipients;
        return message;
    }
    if (const std::optional<CopiedAttachments> copies = copiedAttachments(row.attachments)) {
        message.attachments = copyPaths(dataFolder, *copies);
    } else {
        message.attachments = attachmentPaths(row.attachments);
        // Closed folders matter here only for files named by path, so they are not looked up for
        // copies or for a message without attachments.
        if (!message.attachments.isEmpty())
            message.closedFolders = closedAttachmentFolders(dataFolder);
    }
    return message;
}

QByteArray compactUtf8(QStringView text)
{
    // toUtf8() reserves room for the worst case, three bytes per UTF-16 unit; a queued row
    // keeps its text for a long time, so it keeps only what it uses.
    QByteArray utf8 = text.toUtf8();
    utf8.squeeze();
    return utf8;
}

QByteArray attachmentField(const QStringList &paths)
{
    // A semicolon separates paths only if no path contains one. "a" and "b" give "a;b"; "a;b" and
    // "c" give NUL "a;b" NUL "c", where the leading NUL tells attachmentPaths() which form it has.
    const bool plain = std::none_of(paths.begin(), paths.end(), [](const QString &p) { return p.contains(u';'); });
    QByteArray field;
    for (const QString &path : paths) {
        if (!plain)
            field += '\0';
        else if (!field.isEmpty())
            field += ';';
        field += path.toUtf8();
    }
    return field;
}

QStringList attachmentPaths(const QByteArray &field)
{
    // Copies are no paths, so they give an empty list; value() and queuedMessage() try
    // copiedAttachments() first.
    if (holdsCopies(field))
        return {};
    if (!field.startsWith('\0'))
        return MimeMessage::splitAttachmentField(QString::fromUtf8(field));
    QStringList paths;
    for (const QByteArray &piece : field.mid(1).split('\0'))
        paths.append(QString::fromUtf8(piece));
    return paths;
}

RowState rowState(const QueueRow &row)
{
    // The values are matched by position, so their order must follow RowState. applyRowState() is
    // the reverse: a field added to one belongs in the other, or it is lost on the way.
    return RowState{row.status,     row.lastAttemptAt,  row.permanentFailures, row.held,
                    row.holdReason, row.recipientMarks, row.unfinishedAttempts};
}

void applyRowState(QueueRow &row, const RowState &state)
{
    row.status = state.status;
    row.lastAttemptAt = state.lastAttemptAt;
    row.permanentFailures = state.permanentFailures;
    row.held = state.held;
    row.holdReason = state.holdReason;
    row.recipientMarks = state.recipientMarks;
    row.unfinishedAttempts = state.unfinishedAttempts;
}

QByteArray rawMailField(const RawMail &mail)
{
    // Sender S with recipients A and B gives NUL S NUL A NUL B NUL NUL and then the message bytes
    // unchanged.
    QByteArray field;
    field.reserve(mail.message.size() + 256);
    field += '\0';
    field += mail.sender.toUtf8();
    for (const QString &recipient : mail.recipients) {
        field += '\0';
        field += recipient.toUtf8();
    }
    field += '\0';
    field += '\0';
    field += mail.message;
    return field;
}

RawMail parseRawMailField(const QByteArray &field)
{
    // The search starts at byte 1 because an empty sender before a recipient puts NULs at bytes 0
    // and 1; from 0 they would pass for the end of the envelope.
    RawMail mail;
    // The envelope ends at the first two NULs in a row; what follows is the message.
    const qsizetype end = field.indexOf(QByteArrayView("\0\0", 2), 1);
    if (!field.startsWith('\0') || end < 0) {
        mail.message = field; // not written by rawMailField(): the whole field is the message
        return mail;
    }
    const QList<QByteArray> envelope = field.mid(1, end - 1).split('\0');
    mail.sender = QString::fromUtf8(envelope.value(0));
    for (qsizetype i = 1; i < envelope.size(); ++i)
        mail.recipients.append(QString::fromUtf8(envelope[i]));
    // Only the first double NUL after the start ends the envelope, so the message itself may
    // contain NULs.
    mail.message = field.mid(end + 2);
    return mail;
}

} // namespace parcelwick::queue
