#include "queue/QueueStore.h"

#include "queue/QueueError.h"
#include "queue/QueueSnapshot.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMetaObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace {
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}
} // namespace

QueueStore::QueueStore(const QString &folder, QObject *parent)
    : QObject(parent)
    , m_folder(folder)
{
}

QueueStore::~QueueStore()
{
    if (m_journalFd >= 0)
        ::close(m_journalFd);
}

QString QueueStore::snapshotPath() const
{
    return QDir(m_folder).filePath(QLatin1StringView(SnapshotName));
}
QString QueueStore::journalPath() const
{
    return QDir(m_folder).filePath(QLatin1StringView(JournalName));
}

void QueueStore::load(QueueTable &table)
{
    QueueSnapshot snapshot;
    QFile snapshotFile(snapshotPath());
    if (snapshotFile.exists()) {
        if (!snapshotFile.open(QIODevice::ReadOnly))
            throw QueueFileError(
                u"The queue file %1 cannot be read: %2"_s.arg(snapshotPath(), snapshotFile.errorString()));
        snapshot = readQueueSnapshot(snapshotFile, snapshotPath());
        m_snapshotExists = true;
        m_snapshotSize = snapshotFile.size();
    }

    // Replay into slots addressed through a hash, so each record costs O(1) however long the
    // queue is; removed rows leave an empty slot that is dropped at the end.
    std::vector<std::optional<QueueRow>> slots;
    slots.reserve(snapshot.rows.size());
    QHash<qint64, size_t> where;
    where.reserve(static_cast<qsizetype>(snapshot.rows.size()));
    for (QueueRow &row : snapshot.rows) {
        where.insert(row.id, slots.size());
        slots.emplace_back(std::move(row));
    }
    snapshot.rows.clear();
    qint64 nextId = snapshot.nextId;
    quint64 sequence = snapshot.lastSequence;

    QFile journal(journalPath());
    if (journal.exists()) {
        if (!journal.open(QIODevice::ReadOnly))
            throw QueueFileError(
                u"The queue journal %1 cannot be read: %2"_s.arg(journalPath(), journal.errorString()));
        const auto inconsistent = [this](const JournalRecord &r) {
            return QueueFileError(u"The queue journal %1 does not match the queue file: record %2 names row %3"_s.arg(
                journalPath(), QString::number(r.sequence), QString::number(r.row.id)));
        };
        const JournalScan scan = scanJournal(journal, journalPath(), [&](JournalRecord &&record) {
            if (record.sequence <= snapshot.lastSequence)
                return; // already folded into the snapshot
            sequence = record.sequence;
            const auto found = where.constFind(record.row.id);
            if (record.kind == JournalRecord::Append) {
                if (found != where.cend())
                    throw inconsistent(record);
                nextId = std::max(nextId, record.row.id + 1);
                where.insert(record.row.id, slots.size());
                slots.emplace_back(std::move(record.row));
                return;
            }
            if (found == where.cend())
                throw inconsistent(record);
            std::optional<QueueRow> row = std::exchange(slots[*found], std::nullopt);
            if (record.kind == JournalRecord::MoveToLast) {
                row->status = raisedStatus(row->status);
                where.insert(record.row.id, slots.size());
                slots.push_back(std::move(row));
            } else {
                where.remove(record.row.id);
            }
        });
        m_journalSize = scan.validEnd;
        m_journalOnDisk = journal.size();
    }

    std::deque<QueueRow> rows;
    for (auto &slot : slots) {
        if (slot)
            rows.push_back(std::move(*slot));
    }
    m_sequence = sequence;
    table.reset(std::move(rows), nextId);
}

void QueueStore::openJournal()
{
    if (m_journalFd >= 0)
        return;
    const QByteArray path = QFile::encodeName(journalPath());
    const bool existed = ::access(path.constData(), F_OK) == 0;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw QueueFileError(u"The queue journal %1 cannot be opened: %2"_s.arg(journalPath(), systemError(errno)));
    // A torn last record from a crash is cut off before anything is appended behind it.
    if (m_journalOnDisk > m_journalSize && ::ftruncate(fd, m_journalSize) != 0) {
        const int error = errno;
        ::close(fd);
        throw QueueFileError(u"The queue journal %1 cannot be repaired: %2"_s.arg(journalPath(), systemError(error)));
    }
    m_journalFd = fd;
    m_journalOnDisk = m_journalSize;
    if (!existed)
        syncDirectory();
}

void QueueStore::append(JournalRecord::Kind kind, const QueueRow &row)
{
    if (m_broken)
        throw QueueFileError(
            u"The queue journal %1 could not be written earlier; restart Parcelwick"_s.arg(journalPath()));
    openJournal();
    JournalRecord record{kind, m_sequence + 1, {}};
    if (kind == JournalRecord::Append)
        record.row = row;
    else
        record.row.id = row.id;
    const QByteArray frame = encodeJournalRecord(record);
    if (!writeAll(m_journalFd, frame)) {
        const int error = errno;
        // Take back a partial record, so later records are not stranded behind it.
        if (::ftruncate(m_journalFd, m_journalSize) != 0)
            m_broken = true;
        throw QueueFileError(u"The queue journal %1 cannot be written: %2"_s.arg(journalPath(), systemError(error)));
    }
    m_sequence = record.sequence;
    m_journalSize += frame.size();
    m_journalOnDisk = m_journalSize;
    m_unsynced = true;
}

void QueueStore::recordAppend(const QueueRow &row)
{
    append(JournalRecord::Append, row);
}

void QueueStore::recordDelete(qint64 id)
{
    QueueRow row;
    row.id = id;
    append(JournalRecord::Delete, row);
}

void QueueStore::recordMoveToLast(qint64 id)
{
    QueueRow row;
    row.id = id;
    append(JournalRecord::MoveToLast, row);
}

void QueueStore::sync()
{
    if (!m_unsynced)
        return;
    if (::fdatasync(m_journalFd) != 0) {
        // After a failed flush the kernel may have dropped the data; trust nothing written later.
        m_broken = true;
        throw QueueFileError(u"The queue journal %1 cannot be flushed: %2"_s.arg(journalPath(), systemError(errno)));
    }
    m_unsynced = false;
}

void QueueStore::requestSync(std::function<void(const QString &)> done)
{
    m_waiting.push_back(std::move(done));
    if (!m_syncScheduled) {
        m_syncScheduled = true;
        QMetaObject::invokeMethod(this, &QueueStore::syncPending, Qt::QueuedConnection);
    }
}

void QueueStore::syncPending()
{
    m_syncScheduled = false;
    QString error;
    try {
        sync();
    } catch (const QueueFileError &e) {
        error = e.text();
    }
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (auto &done : waiting)
        done(error);

    if (m_autoFoldTable && error.isEmpty() && m_journalSize > std::max(m_foldThreshold, 2 * m_snapshotSize)) {
        try {
            fold(*m_autoFoldTable);
        } catch (const QueueFileError &e) {
            // Nothing is lost; try again only after the journal has grown as much once more.
            m_foldThreshold = 2 * m_journalSize;
            Q_EMIT problem(e.text());
        }
    }
}

void QueueStore::syncDirectory()
{
    const int fd = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw QueueFileError(u"The data folder %1 cannot be flushed: %2"_s.arg(m_folder, systemError(error)));
    }
    ::close(fd);
}

bool QueueStore::needsFold() const
{
    return !m_snapshotExists || m_journalSize > 0 || m_journalOnDisk > 0;
}

void QueueStore::fold(const QueueTable &table)
{
    const QString target = snapshotPath();
    const QString temporary = target + u".tmp"_s;
    QFile file(temporary);
    const auto failed = [&](const QString &why) {
        file.close();
        QFile::remove(temporary);
        return QueueFileError(u"The queue file %1 cannot be written: %2"_s.arg(target, why));
    };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw failed(file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!writeQueueSnapshot(file, table.rows(), table.nextId(), m_sequence) || !file.flush())
        throw failed(file.errorString());
    if (::fsync(file.handle()) != 0)
        throw failed(systemError(errno));
    const qint64 size = file.size();
    file.close();
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0)
        throw failed(systemError(errno));
    syncDirectory();
    m_snapshotExists = true;
    m_snapshotSize = size;

    // The snapshot holds every record now; a crash before the journal is emptied only leaves
    // records that the next start skips by their sequence numbers.
    if (m_journalFd >= 0 || m_journalOnDisk > 0) {
        openJournal();
        if (::ftruncate(m_journalFd, 0) != 0 || ::fdatasync(m_journalFd) != 0)
            throw QueueFileError(
                u"The queue journal %1 cannot be emptied: %2"_s.arg(journalPath(), systemError(errno)));
    }
    m_journalSize = 0;
    m_journalOnDisk = 0;
    m_unsynced = false;
}
