/*
 * Keeps private copies of the open files handed over with a message, and ties their life to the
 * queue row that names them. store() checks the files, writes the copies below the data folder and
 * returns a random token with names and sizes. copiedAttachmentField() packs these into the row's
 * attachment field, and paths, byte counts and clean-up later come from parsing that field again.
 * The copies go once the row's removal has reached the disk, or when removeUnreferenced() finds no
 * row with their token. A separate group of functions resolves paths and tells whether one lies in
 * a closed folder.
 */
#include "queue/AttachmentCopies.h"

#include "core/DurableFile.h"
#include "queue/QueueError.h"
#include "queue/QueueStore.h"
#include "queue/QueueTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace parcelwick::core;

namespace parcelwick::queue {

using namespace Qt::StringLiterals;

namespace {
constexpr char CopiesMark = '\xFF'; // never a byte of UTF-8 text, so never the start of a path list
// Two hex digits a byte: 24 / 2 = 12 random bytes give a token of 24 digits.
constexpr int TokenBytes = protocol::CopiesTokenBytes / 2; // random bytes, written in hex
constexpr int NameMaxBytes = 255;                          // NAME_MAX of Linux file systems

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A token as store() makes them: lower-case hex digits, nothing a path could be led astray by.
bool isToken(QByteArrayView token)
{
    // The empty token must fail here: joined to the copies' folder it would name that folder
    // itself, and removeCopies() would delete the copies of every message. A token shorter than 24
    // digits passes.
    if (token.isEmpty() || token.size() > 2 * TokenBytes)
        return false;
    return std::all_of(token.begin(), token.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Why name cannot be a copy's name (shown in the mail, and the copy's file name), or empty.
QString nameFault(const QString &name)
{
    // Each fault is the end of a sentence that store() begins with the quoted name.
    // copiedAttachments() runs the same checks on names read back, since they become paths again.
    if (name.isEmpty())
        return u"is empty"_s;
    // As the last part of a path these two would name a folder, not a file in it.
    if (name == u"." || name == u"..")
        return u"is \"%1\""_s.arg(name);
    if (name.contains(u'/'))
        return u"holds \"/\""_s;
    // This covers NUL too, which separates the pieces of the attachment field.
    if (std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; }))
        return u"holds a control character"_s;
    // The limit counts encoded bytes, not characters: 200 letters of two bytes each in UTF-8 take
    // 400 and are refused.
    if (const qsizetype bytes = QFile::encodeName(name).size(); bytes > NameMaxBytes)
        return u"takes %1 bytes; a file name takes at most %2"_s.arg(bytes).arg(NameMaxBytes);
    return {};
}

// Removes one entry of the copies' folder: a message's folder with everything in it, or
// whatever else stands there. A symbolic link is removed itself, never followed.
void removeEntry(const QString &path)
{
    const QFileInfo entry(path);
    // isDir() follows links, so a link to a folder also reports true. Without the isSymLink() test
    // the recursive removal would empty the folder the link points to.
    if (entry.isDir() && !entry.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// A free function taking its values, so that the callback in recordDelete() can run it without the
// AttachmentCopies object.
void removeCopies(const QString &dataFolder, const QByteArray &token)
{
    if (isToken(token))
        removeEntry(copiesFolderIn(dataFolder) + u'/' + QString::fromLatin1(token));
}

// Makes folder (0700) unless it stands; a new one is flushed into its parent.
void makeFolder(const QString &folder)
{
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0) {
        // Saved at once, as the isDir() query below may change errno.
        const int error = errno;
        // EEXIST alone does not do: a plain file may hold the name.
        if (error == EEXIST && QFileInfo(folder).isDir())
            return;
        throw QueueFileError(u"The folder %1 cannot be made: %2"_s.arg(folder, systemError(error)));
    }
    if (const QString error = DurableFile::syncFolder(QFileInfo(folder).absolutePath()); !error.isEmpty())
        throw QueueFileError(u"The folder %1 cannot be flushed: %2"_s.arg(QFileInfo(folder).absolutePath(), error));
}

// Copies size bytes of the caller's file from its start into a new file at path, flushed. pread
// leaves the caller's file offset alone (the caller shares it). Returns the bytes copied: fewer
// when the file shrank meanwhile. A fault of the caller's file is std::invalid_argument, one of
// the disk QueueFileError.
qint64 copyFile(const HandedFile &from, qint64 size, const QString &path)
{
    // O_EXCL makes the open fail when something already stands at path, so an existing file is
    // never overwritten.
    const int out =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        throw QueueFileError(u"The copy %1 cannot be made: %2"_s.arg(path, systemError(errno)));
    const auto closeOut = qScopeGuard([out] { ::close(out); });
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        // Reads stop at the size store() measured, so bytes appended since are left out. A file of
        // 600 KiB is read in pieces of at most 256 KiB, such as 256, 256 and 88.
        const ssize_t got = ::pread(from.fd, buffer.data(), size_t(std::min<qint64>(buffer.size(), size - done)), done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::invalid_argument(
                u"The attachment \"%1\" cannot be read: %2"_s.arg(from.name, systemError(errno)).toStdString());
        if (got == 0)
            break; // it shrank: what there is now
        // write() may take fewer bytes than offered; the loop goes on from where it stopped.
        for (ssize_t written = 0; written < got;) {
            const ssize_t n = ::write(out, buffer.constData() + written, size_t(got - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw QueueFileError(u"The copy %1 cannot be written: %2"_s.arg(path, systemError(errno)));
            written += n;
        }
        done += got;
    }
    if (DurableFile::syncFully(out) != 0)
        throw QueueFileError(u"The copy %1 cannot be flushed: %2"_s.arg(path, systemError(errno)));
    return done;
}
} // namespace

QByteArray copiedAttachmentField(const CopiedAttachments &copies)
{
    // One file "a.txt" of 5 bytes gives 1 + 24 + 1 + 1 + 1 + 5 = 33 bytes. Nothing is checked
    // here; store() has checked the names before.
    QByteArray field(1, CopiesMark);
    field += copies.token;
    for (const CopiedFile &file : copies.files) {
        field += '\0';
        field += QByteArray::number(file.size);
        field += '\0';
        field += file.name.toUtf8();
    }
    return field;
}

bool holdsCopies(const QByteArray &field)
{
    return field.startsWith(CopiesMark);
}

std::optional<CopiedAttachments> copiedAttachments(const QByteArray &field)
{
    // A list of paths and a damaged field both give nullopt, so callers treat either as a row
    // without copies.
    if (!holdsCopies(field))
        return std::nullopt;
    const QList<QByteArray> pieces = field.mid(1).split('\0');
    // The token and then two pieces a file make an odd count: two files give 5.
    if (pieces.size() % 2 != 1 || !isToken(pieces[0]))
        return std::nullopt;
    CopiedAttachments copies;
    copies.token = pieces[0];
    for (qsizetype i = 1; i + 1 < pieces.size(); i += 2) {
        bool ok = false;
        const qint64 size = pieces[i].toLongLong(&ok);
        const QString name = QString::fromUtf8(pieces[i + 1]);
        if (!ok || size < 0 || !nameFault(name).isEmpty())
            return std::nullopt;
        copies.files.append({name, size});
    }
    return copies;
}

qint64 copiedAttachmentBytes(const QueueRow &row)
{
    // Parsed from the field alone: cheap enough to run over every row of a user's at each call.
    const std::optional<CopiedAttachments> copies = copiedAttachments(row.attachments);
    qint64 bytes = 0;
    if (copies) {
        for (const CopiedFile &file : copies->files)
            bytes += file.size;
    }
    return bytes;
}

QString copiesFolderIn(const QString &dataFolder)
{
    // Storing, path building and clean-up all take the folder from here, so they cannot come to
    // differ.
    return dataFolder + u"/attachments"_s;
}

QStringList copyPaths(const QString &dataFolder, const CopiedAttachments &copies)
{
    QStringList paths;
    const QString folder = copiesFolderIn(dataFolder) + u'/' + QString::fromLatin1(copies.token);
    // Each file gets a folder named by its index, so two files called "a.txt" become 0/a.txt and
    // 1/a.txt and keep the name the mail shows. The order of files in the field is therefore part
    // of the path and must not change.
    for (qsizetype i = 0; i < copies.files.size(); ++i)
        paths.append(folder + u'/' + QString::number(i) + u'/' + copies.files[i].name);
    return paths;
}

QString resolvedPath(const QString &path)
{
    // Not cleaned beforehand: ".." after a symbolic link leads to the parent of the link's target,
    // which realpath() knows and text cleaning does not.
    QString head = QDir::current().absoluteFilePath(path);
    QString rest;
    for (;;) {
        // Tries the whole path, then ever shorter heads, moving each dropped name to rest. With
        // /srv/link pointing to /data and no "new" in there, /srv/link/new/x fails twice, then
        // /srv/link resolves and the result is /data/new/x.
        if (char *real = ::realpath(QFile::encodeName(head).constData(), nullptr)) {
            const QString resolved = QFile::decodeName(real);
            std::free(real);
            return rest.isEmpty() ? resolved : QDir::cleanPath(resolved + u'/' + rest);
        }
        // What does not exist (or cannot be searched) is cleaned as text: a name that is not
        // there cannot lead anywhere else.
        const qsizetype slash = head.lastIndexOf(u'/');
        if (slash <= 0)
            return QDir::cleanPath(head + u'/' + rest);
        rest = rest.isEmpty() ? head.mid(slash + 1) : head.mid(slash + 1) + u'/' + rest;
        head = head.left(slash);
    }
}

QStringList closedAttachmentFolders(const QString &dataFolder)
{
    QStringList closed = {resolvedPath(u"/proc"_s), resolvedPath(u"/sys"_s)};
    // An empty path would be taken as the current folder and close that one instead.
    if (!dataFolder.isEmpty())
        closed.prepend(resolvedPath(dataFolder));
    return closed;
}

QString closedFolderOf(const QString &path, const QStringList &closed)
{
    const QString resolved = resolvedPath(path);
    for (const QString &folder : closed) {
        // The added slash keeps /data from closing /database as well. "/" needs its own test,
        // since with a slash added it would be "//" and match nothing. The folders in closed must
        // be resolved already, as closedAttachmentFolders() gives them.
        if (folder == u"/" || resolved == folder || resolved.startsWith(folder + u'/'))
            return folder;
    }
    return {};
}

AttachmentCopies::AttachmentCopies(const QString &dataFolder, const QueueTable &table, QueueStore &store)
    : m_dataFolder(dataFolder)
    , m_table(table)
    , m_store(store)
{
}

CopiedAttachments AttachmentCopies::store(const QList<HandedFile> &files)
{
    // Checks come first and write nothing, so a refused call leaves nothing behind. The
    // descriptors stay open and remain the caller's.
    CopiedAttachments copies;
    // The token stays empty here, and remove() does nothing with an empty one.
    if (files.isEmpty())
        return copies;
    QList<qint64> sizes;
    for (const HandedFile &file : files) {
        if (const QString fault = nameFault(file.name); !fault.isEmpty())
            throw std::invalid_argument(
                u"The attachment name \"%1\" %2"_s.arg(file.name.left(64), fault).toStdString());
        // O_PATH needs its own test: such a descriptor cannot be read, yet its access mode looks
        // like read-only.
        const int flags = ::fcntl(file.fd, F_GETFL);
        if (flags < 0 || (flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_WRONLY)
            throw std::invalid_argument(
                u"The attachment \"%1\" was not handed over open for reading"_s.arg(file.name).toStdString());
        struct stat info = {};
        if (::fstat(file.fd, &info) != 0)
            throw std::invalid_argument(
                u"The attachment \"%1\" cannot be read: %2"_s.arg(file.name, systemError(errno)).toStdString());
        if (!S_ISREG(info.st_mode))
            throw std::invalid_argument(
                u"The attachment \"%1\" is not a regular file (a folder, device, FIFO or socket)"_s.arg(file.name)
                    .toStdString());
        sizes.append(qint64(info.st_size));
        copies.files.append({file.name, qint64(info.st_size)});
    }
    // Just the length matters for this check, and it equals that of the token drawn below. Copying
    // can shrink a size but not raise it, so the final field is no longer than the one measured
    // here.
    copies.token = QByteArray(TokenBytes * 2, '0');
    if (const qsizetype bytes = copiedAttachmentField(copies).size(); bytes > FieldLimit)
        throw std::length_error(
            u"The attachment list takes %1 bytes as stored; at most %2 fit"_s.arg(bytes).arg(FieldLimit).toStdString());

    const QString folder = copiesFolderIn(m_dataFolder);
    makeFolder(folder);
    QString messageFolder;
    // mkdir() both tests and claims a token, so two messages cannot share a folder. A taken name
    // draws a new token, up to ten tries in all; another error ends the loop at once.
    for (int tries = 0; messageFolder.isEmpty(); ++tries) {
        quint8 random[TokenBytes];
        QRandomGenerator::system()->generate(std::begin(random), std::end(random));
        copies.token = QByteArray(reinterpret_cast<const char *>(random), TokenBytes).toHex();
        const QString candidate = folder + u'/' + QString::fromLatin1(copies.token);
        if (::mkdir(QFile::encodeName(candidate).constData(), 0700) == 0)
            messageFolder = candidate;
        else if (errno != EEXIST || tries > 8)
            throw QueueFileError(u"The folder %1 cannot be made: %2"_s.arg(candidate, systemError(errno)));
    }
    // Begins after the folder is claimed, so the clean-up below removes just what this call made.
    try {
        const QStringList paths = copyPaths(m_dataFolder, copies);
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QString fileFolder = QFileInfo(paths[i]).absolutePath();
            if (::mkdir(QFile::encodeName(fileFolder).constData(), 0700) != 0)
                throw QueueFileError(u"The folder %1 cannot be made: %2"_s.arg(fileFolder, systemError(errno)));
            // Records what was really copied, which is less than measured if the file shrank.
            copies.files[i].size = copyFile(files[i], sizes[i], paths[i]);
            if (const QString error = DurableFile::syncFolder(fileFolder); !error.isEmpty())
                throw QueueFileError(u"The folder %1 cannot be flushed: %2"_s.arg(fileFolder, error));
        }
        // Flushed from the inside out: a new entry lasts through a crash once the folder holding
        // it is flushed. When store() returns, a row may name the copies.
        for (const QString &flushed : {messageFolder, folder}) {
            if (const QString error = DurableFile::syncFolder(flushed); !error.isEmpty())
                throw QueueFileError(u"The folder %1 cannot be flushed: %2"_s.arg(flushed, error));
        }
    } catch (...) {
        remove(copies.token);
        throw;
    }
    return copies;
}

void AttachmentCopies::remove(const QByteArray &token) const
{
    // Deletes at once, without waiting for the queue's file, so it suits copies that no row on
    // disk names.
    removeCopies(m_dataFolder, token);
}

int AttachmentCopies::removeUnreferenced() const
{
    // The table must be loaded before this runs, and it must not run between store() and the
    // adding of the row: copies without a row in the table are deleted.
    const QString folder = copiesFolderIn(m_dataFolder);
    if (!QFileInfo(folder).isDir())
        return 0;
    QSet<QString> referenced;
    for (const QueueRow &row : m_table.rows()) {
        if (const std::optional<CopiedAttachments> copies = copiedAttachments(row.attachments))
            referenced.insert(QString::fromLatin1(copies->token));
    }
    int removed = 0;
    // Hidden and System also list dot names, broken links and special files, so stray entries go
    // too.
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        if (referenced.contains(entry))
            continue;
        removeEntry(folder + u'/' + entry);
        ++removed;
    }
    return removed;
}

void AttachmentCopies::recordAppend(const QueueRow &row)
{
    m_store.recordAppend(row);
}

void AttachmentCopies::recordDelete(qint64 id)
{
    // The token is read from the table, so the row must still be there when this is called. For an
    // unknown id the removal is recorded and no copies are touched.
    const int index = m_table.indexOfId(id);
    const std::optional<CopiedAttachments> copies =
        index >= 0 ? copiedAttachments(m_table.row(index).attachments) : std::nullopt;
    m_store.recordDelete(id);
    // Only once the removal is on disk: a crash before that brings the row back, and it must
    // find its copies. A removal the disk refused keeps them until a start finds no row for them.
    if (copies) {
        // Folder and token are captured by value, as the callback may run after this call has
        // returned.
        m_store.requestSync([folder = m_dataFolder, token = copies->token](const QString &error) {
            if (error.isEmpty())
                removeCopies(folder, token);
        });
    }
}

void AttachmentCopies::recordUpdate(qint64 id, const RowState &state, bool moveToLast)
{
    m_store.recordUpdate(id, state, moveToLast);
}

} // namespace parcelwick::queue
