#pragma once

#include "queue/QueueChangeSink.h"
#include "queue/QueueRow.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace parcelwick::queue {

class QueueStore;
class QueueTable;

// Files a caller hands over as open descriptors are copied into the data folder at the call, so
// the service never opens a caller's path with its own rights for them. Each message's copies lie
// in a folder of their own, attachments/<token>/<n>/<name>, where name is what the mail shows.
// The row's attachments field then holds the token and each copy's size and name, in a form that
// no list of paths takes: it starts with the byte 0xFF, which UTF-8 text never holds. A copy is
// therefore never taken for a caller's path, nor a caller's path for a copy.

// One copy as its row keeps it.
struct CopiedFile {
    QString name; // as the mail shows it
    qint64 size = 0;

    friend bool operator==(const CopiedFile &, const CopiedFile &) = default;
};

struct CopiedAttachments {
    QByteArray token; // the message's folder under attachments/
    QList<CopiedFile> files;

    friend bool operator==(const CopiedAttachments &, const CopiedAttachments &) = default;
};

// The attachments field of a row whose files are copies.
[[nodiscard]] QByteArray copiedAttachmentField(const CopiedAttachments &copies);
// The copies an attachments field names; nullopt for a list of paths, an empty field, or a field
// in the copies' form that does not parse (a damaged file: it names no copy then).
[[nodiscard]] std::optional<CopiedAttachments> copiedAttachments(const QByteArray &field);
// Whether the field is in the copies' form at all.
[[nodiscard]] bool holdsCopies(const QByteArray &field);
// The bytes a row's copied attachments take on disk, read from the row alone (no file is looked
// at): what a limit of the bytes one user has queued counts beside the body. 0 for a row whose
// attachments are paths, or that has none.
[[nodiscard]] qint64 copiedAttachmentBytes(const QueueRow &row);

// The folder under the data folder that holds the copies.
[[nodiscard]] QString copiesFolderIn(const QString &dataFolder);
// The absolute paths of the copies, in order.
[[nodiscard]] QStringList copyPaths(const QString &dataFolder, const CopiedAttachments &copies);

// path as the kernel would follow it: absolute (a relative path counts from the working folder),
// every symbolic link, "." and ".." resolved as far as the path exists, the rest cleaned.
[[nodiscard]] QString resolvedPath(const QString &path);
// The folders no attachment named by a path is ever read from: the data folder (its settings
// hold the passwords), /proc and /sys; each resolved.
[[nodiscard]] QStringList closedAttachmentFolders(const QString &dataFolder);
// The folder of closed that path lies in once resolved, or an empty string.
[[nodiscard]] QString closedFolderOf(const QString &path, const QStringList &closed);

// One file a caller handed over: the name the mail is to show and an open descriptor of it (the
// caller's: it is read, never closed or moved here).
struct HandedFile {
    QString name;
    int fd = -1;
};

// The copies of a data folder, and the change sink in front of its queue store: a row with copies
// that leaves the queue (delivered, deleted) loses them once its removal is on disk.
class AttachmentCopies final : public QueueChangeSink {
public:
    // At most this many bytes of names, sizes and token the field holds: the queue's limit of
    // the attachments field.
    static constexpr int FieldLimit = protocol::AttachmentsSize;

    // table and store must outlive this object; changes recorded here go on to store.
    AttachmentCopies(const QString &dataFolder, const QueueTable &table, QueueStore &store);
    Q_DISABLE_COPY_MOVE(AttachmentCopies)

    // Copies each file's content, as far as its size at this moment, into a new folder of its own
    // and makes it durable (files and folders flushed) before returning. Untrusted input: a name
    // that is empty, "." or "..", holds "/" or a control character, or takes more than 255 bytes
    // is refused (std::invalid_argument), so is a descriptor that is not open for reading or not
    // a regular file, and a list whose field would take more than FieldLimit bytes
    // (std::length_error); a failure of the disk throws QueueFileError. After any error nothing
    // is left behind.
    [[nodiscard]] CopiedAttachments store(const QList<HandedFile> &files);
    // Removes the copies of token: a message that ended or was never stored. Quietly: what
    // cannot be removed now is found again at the next start.
    void remove(const QByteArray &token) const;
    // At start, before any call: removes every copy that no row of the table refers to (the
    // program died between copying and storing the row, or before a removal). How many
    // messages' copies went.
    int removeUnreferenced() const;

    const QString &dataFolder() const { return m_dataFolder; }

    void recordAppend(const QueueRow &row) override;
    void recordDelete(qint64 id) override;
    void recordUpdate(qint64 id, const RowState &state, bool moveToLast) override;

private:
    const QString m_dataFolder;
    const QueueTable &m_table;
    QueueStore &m_store;
};

} // namespace parcelwick::queue
