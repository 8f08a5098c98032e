#pragma once

#include "protocol/FieldLimits.h"
#include "protocol/MsgKind.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

namespace parcelwick::channels {
struct QueuedMessage;
}

namespace parcelwick::queue {

// What became of one recipient of a message that went to some of its recipients and not yet to
// all: it has the message (refusal empty), or the server refused it for good, saying why. The
// recipients without a mark are the ones still waiting.
struct RecipientMark {
    QByteArray address;
    QByteArray refusal;

    bool delivered() const { return refusal.isEmpty(); }
    friend bool operator==(const RecipientMark &, const RecipientMark &) = default;
};

// One queued message. Text is kept as UTF-8 bytes: a queue of large bodies then costs
// about its payload in memory, not twice that as UTF-16 would.
struct QueueRow {
    qint64 id = 0;
    qint32 typ = 0;
    qint32 status = 0;
    QByteArray tresc;
    QByteArray adresat;
    QByteArray temat;
    QByteArray attachments; // the stored form of the paths: see attachmentField()
    qint64 queuedAt = 0;    // when it was queued, ms since the epoch (UTC); 0: not known (older files)
    quint32 owner = 0;      // the Unix user who queued it on the machine's instance; 0: root (older files too)
    QByteArray account;     // the SMTP account its caller named (QueueMailVia); empty: chosen by its sender
    // What the attempts so far left: when the last one was made (ms since the epoch, UTC; 0:
    // never, or before this was kept), how many of the last ones in a row failed for good, and
    // whether the row is held back from the send cycle, and why.
    qint64 lastAttemptAt = 0;
    qint32 permanentFailures = 0;
    bool held = false;
    QByteArray holdReason;
    // Empty until an attempt delivers to some recipients or has some refused for good while others
    // wait; the next attempts go to the recipients without a mark only.
    QList<RecipientMark> recipientMarks;
    // How many attempts in a row began and never ended: the program died during them (a crash,
    // kill -9). Raised as an attempt begins, back to 0 with its outcome.
    qint32 unfinishedAttempts = 0;

    friend bool operator==(const QueueRow &, const QueueRow &) = default;
};

// The part of a row that attempts, holding and releasing change; what one journal record of
// an update carries.
struct RowState {
    qint32 status = 0;
    qint64 lastAttemptAt = 0;
    qint32 permanentFailures = 0;
    bool held = false;
    QByteArray holdReason;
    QList<RecipientMark> recipientMarks;
    qint32 unfinishedAttempts = 0;

    friend bool operator==(const RowState &, const RowState &) = default;
};
RowState rowState(const QueueRow &row);
void applyRowState(QueueRow &row, const RowState &state);

// Field positions and definitions of a queue row, in the order the table defines them.
namespace QueueFields {
enum Index { ID = 0, Typ, Status, Tresc, Adresat, Temat, Attachments, Count };

enum class Type { AutoInc, Int32, Text, String };

struct Definition {
    const char *name;
    Type type;
    int size; // bytes for String fields, 0 otherwise
};

const Definition &definition(int index);
// Position of the field called name, compared without regard to case; -1 when there is none.
int indexOf(QStringView name);
// The value of one field as the grid and the senders read it (integers or QString).
QVariant value(const QueueRow &row, int index);
} // namespace QueueFields

// The addresses an e-mail row goes to (its recipient field parsed, or a raw message's envelope);
// empty for a field that does not parse.
QStringList envelopeRecipients(const QueueRow &row);
// Of those, the ones without a recipient mark: whom the next attempt is for.
QStringList waitingRecipients(const QueueRow &row);

// The message a channel delivers, made from a stored row. dataFolder: where the row's copied
// attachments lie (AttachmentCopies), and the folder no attachment named by a path is read from.
channels::QueuedMessage queuedMessage(const QueueRow &row, const QString &dataFolder = {});

// The body field of a RawEmail row: the envelope, then the message as handed over. The sender,
// each recipient and the message follow each other, each after a NUL byte, with one NUL more
// before the message (an address cannot hold a NUL; the message may).
struct RawMail {
    QString sender;
    QStringList recipients;
    QByteArray message;
};
QByteArray rawMailField(const RawMail &mail);
RawMail parseRawMailField(const QByteArray &field);

// The attachments field of a row from a list of paths. Paths without ';' are stored as they
// always were, joined by ';'; when one holds ';', the field starts with a NUL byte and the paths
// follow, each after its own NUL (no path can hold one).
QByteArray attachmentField(const QStringList &paths);
// The paths of an attachments field, in either form; none for a field of copies (AttachmentCopies).
QStringList attachmentPaths(const QByteArray &field);

// UTF-8 text cut to at most maxBytes bytes, never inside a multi-byte sequence.
QByteArray utf8Prefix(QByteArray utf8, int maxBytes);
inline QByteArray utf8Prefix(QStringView text, int maxBytes)
{
    return utf8Prefix(text.toUtf8(), maxBytes);
}
// The UTF-8 form of text in a buffer of exactly its size.
QByteArray compactUtf8(QStringView text);

} // namespace parcelwick::queue
