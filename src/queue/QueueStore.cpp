#include "queue/QueueStore.h"

#include "core/DurableFile.h"
#include "queue/JournalFlusher.h"
#include "queue/QueueError.h"
#include "queue/QueueSnapshot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMetaObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <utility>

using namespace parcelwick::core;

namespace parcelwick::queue {

using namespace Qt::StringLiterals;

namespace {
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString pathIn(const QString &folder, const char *name)
{
    return QDir(folder).filePath(QLatin1StringView(name));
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

void syncFolder(const QString &folder)
{
    if (const QString error = DurableFile::syncFolder(folder); !error.isEmpty())
        throw QueueFileError(u"The data folder %1 cannot be flushed: %2"_s.arg(folder, error));
}

// How much of a snapshot being written may wait in the page cache: flushed as it goes, the flush
// before the rename, which no cancel can cut short, has little left to write.
constexpr qint64 SnapshotFlushBytes = 8 * 1024 * 1024;

// Writes the snapshot so that a crash leaves either the old snapshot or the new one (readable by
// its owner only). Returns its size, or nullopt when cancel was set before the snapshot was
// complete (nothing of it stays then). Throws QueueFileError. Safe to run on any thread: it
// touches nothing but its arguments.
std::optional<qint64> writeSnapshotFile(const QString &folder, const std::deque<QueueRow> &rows, qint64 nextId,
                                        quint64 sequence, const std::atomic<bool> *cancel = nullptr)
{
    const QString target = pathIn(folder, QueueStore::SnapshotName);
    qint64 size = 0;
    QString why;
    bool cancelled = false;
    const QString error = DurableFile::replace(
        target,
        [&](int fd) {
            QFile file;
            if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
                return false;
            qint64 flushed = 0;
            const auto goOn = [&] {
                if (cancel && cancel->load()) {
                    cancelled = true;
                    return false;
                }
                if (file.pos() - flushed < SnapshotFlushBytes)
                    return true;
                if (!file.flush())
                    return false;
                if (DurableFile::syncData(fd) != 0) {
                    why = systemError(errno);
                    return false;
                }
                flushed = file.pos();
                return true;
            };
            const bool written = writeQueueSnapshot(file, rows, nextId, sequence, goOn) && file.flush();
            if (!written && why.isEmpty())
                why = file.errorString();
            size = file.pos();
            return written;
        },
        0600);
    if (cancelled)
        return std::nullopt;
    if (!error.isEmpty())
        throw QueueFileError(u"The queue file %1 cannot be written: %2"_s.arg(target, why.isEmpty() ? error : why));
    return size;
}

void removeOldJournal(const QString &folder)
{
    const QString path = pathIn(folder, QueueStore::OldJournalName);
    if (QFile::exists(path) && !QFile::remove(path))
        throw QueueFileError(u"The queue journal %1 cannot be removed"_s.arg(path));
    syncFolder(folder);
}
} // namespace

QueueStore::QueueStore(const QString &folder, QObject *parent)
    : QObject(parent)
    , m_folder(folder)
{
    m_flusher = std::make_unique<JournalFlusher>([this](quint64 sequence, int error, qint64 nanoseconds) {
        QMetaObject::invokeMethod(
            this,
            [this, sequence, error, nanoseconds] {
                m_flushRunning = false;
                flushed(sequence, error, nanoseconds);
            },
            Qt::QueuedConnection);
    });
}

QueueStore::~QueueStore()
{
    cancelFold();
    finishBackgroundFold();
    m_flusher.reset();
    if (m_journalFd >= 0)
        ::close(m_journalFd);
}

QString QueueStore::snapshotPath() const
{
    return pathIn(m_folder, SnapshotName);
}

QString QueueStore::journalPath() const
{
    return pathIn(m_folder, JournalName);
}

QString QueueStore::oldJournalPath() const
{
    return pathIn(m_folder, OldJournalName);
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
    quint64 applied = snapshot.lastSequence;

    const auto replay = [&](const QString &path) -> std::optional<std::pair<JournalScan, qint64>> {
        QFile journal(path);
        if (!journal.exists())
            return std::nullopt;
        if (!journal.open(QIODevice::ReadOnly))
            throw QueueFileError(u"The queue journal %1 cannot be read: %2"_s.arg(path, journal.errorString()));
        const auto inconsistent = [&path](const JournalRecord &r, const QString &why) {
            return QueueFileError(u"The queue journal %1 does not match the queue file: record %2 %3"_s.arg(
                path, QString::number(r.sequence), why));
        };
        const JournalScan scan = scanJournal(journal, path, [&](JournalRecord &&record) {
            if (record.sequence <= snapshot.lastSequence)
                return; // already folded into the snapshot
            if (record.sequence <= applied)
                throw inconsistent(record, u"comes out of order"_s);
            applied = record.sequence;
            const auto found = where.constFind(record.row.id);
            if (record.kind == JournalRecord::Append) {
                if (found != where.cend())
                    throw inconsistent(record, u"adds a row that exists"_s);
                nextId = std::max(nextId, record.row.id + 1);
                where.insert(record.row.id, slots.size());
                slots.emplace_back(std::move(record.row));
                return;
            }
            if (found == where.cend())
                throw inconsistent(record, u"names a row that does not exist"_s);
            std::optional<QueueRow> row = std::exchange(slots[*found], std::nullopt);
            if (record.kind == JournalRecord::Update) {
                applyRowState(*row, record.state);
                if (!record.moveToLast) {
                    slots[*found] = std::move(row);
                    return;
                }
            }
            if (record.kind == JournalRecord::MoveToLast || record.kind == JournalRecord::Update) {
                if (record.kind == JournalRecord::MoveToLast)
                    row->status = raisedStatus(row->status);
                where.insert(record.row.id, slots.size());
                slots.push_back(std::move(row));
            } else {
                where.remove(record.row.id);
            }
        });
        return std::pair{scan, journal.size()};
    };
    // A fold that did not finish left its moved-aside journal; it comes before the current one.
    if (const auto old = replay(oldJournalPath())) {
        m_oldJournalExists = true;
        m_oldJournalSize = old->second;
    }
    if (const auto active = replay(journalPath())) {
        m_journalSize = active->first.validEnd;
        m_journalOnDisk = active->second;
    }

    std::deque<QueueRow> rows;
    for (auto &slot : slots) {
        if (slot)
            rows.push_back(std::move(*slot));
    }
    m_sequence = applied;
    m_durable = applied;
    table.reset(std::move(rows), nextId);
    m_table = &table;
    // Once the program serves its callers: a start takes no longer than reading the files.
    QMetaObject::invokeMethod(
        this, [this] { maybeFoldInBackground(); }, Qt::QueuedConnection);
}

void QueueStore::removeLeftovers()
{
    DurableFile::removeTemporaries(snapshotPath());
    DurableFile::removeTemporaries(journalPath());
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
        syncFolder(m_folder);
}

void QueueStore::rewriteIfUntrusted()
{
    if (!m_untrusted)
        return;
    if (!m_table)
        throw QueueFileError(u"The queue journal %1 could not be flushed earlier"_s.arg(journalPath()));
    try {
        fold(*m_table);
    } catch (const QueueFileError &e) {
        throw QueueFileError(e.text() + u"; the queue journal could not be flushed earlier, so no change is "
                                        "accepted until the queue file is written again"_s);
    }
}

void QueueStore::append(JournalRecord::Kind kind, const QueueRow &row, const RowState &state, bool moveToLast)
{
    // After a failed flush the journal may have lost anything written to it: the queue file is
    // written anew from the table before anything more is recorded.
    rewriteIfUntrusted();
    openJournal();
    JournalRecord record{kind, m_sequence + 1, {}, state, moveToLast};
    if (kind == JournalRecord::Append)
        record.row = row;
    else
        record.row.id = row.id;
    const QByteArray frame = encodeJournalRecord(record);
    if (!writeAll(m_journalFd, frame)) {
        const int error = errno;
        // Take back a partial record, so later records are not stranded behind it.
        if (::ftruncate(m_journalFd, m_journalSize) != 0)
            m_untrusted = true;
        throw QueueFileError(u"The queue journal %1 cannot be written: %2"_s.arg(journalPath(), systemError(error)));
    }
    m_sequence = record.sequence;
    m_journalSize += frame.size();
    m_journalOnDisk = m_journalSize;
    if (kind == JournalRecord::Append)
        m_unflushedAppends.emplace_back(record.sequence, row.id);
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

void QueueStore::recordUpdate(qint64 id, const RowState &state, bool moveToLast)
{
    QueueRow row;
    row.id = id;
    append(JournalRecord::Update, row, state, moveToLast);
}

void QueueStore::answer(const QString &error)
{
    std::deque<Waiting> ready;
    while (!m_waiting.empty() && (!error.isEmpty() || m_waiting.front().sequence <= m_durable)) {
        ready.push_back(std::move(m_waiting.front()));
        m_waiting.pop_front();
    }
    for (Waiting &w : ready)
        w.done(error);
}

void QueueStore::noteUnrecordedDelete(qint64 id)
{
    // An untrusted journal is replaced by a queue file written from the table, which covers it.
    if (!m_untrusted)
        m_pendingDeletes.push_back(id);
}

void QueueStore::catchUp()
{
    rewriteIfUntrusted();
    if (m_pendingDeletes.empty())
        return;
    // Each leaves the list once written, so a write that fails leaves the rest for the next call.
    while (!m_pendingDeletes.empty()) {
        recordDelete(m_pendingDeletes.front());
        m_pendingDeletes.pop_front();
    }
    sync();
}

void QueueStore::flushFailed(const QString &text)
{
    // The kernel may have dropped what was written; nothing in the journal is trusted any more.
    // Rows whose append was not made durable leave the table before their callers hear of it,
    // so an error answer never goes with a row that is sent later.
    m_untrusted = true;
    m_pendingDeletes.clear();
    QList<qint64> lost;
    for (const auto &[sequence, id] : m_unflushedAppends) {
        if (sequence > m_durable)
            lost << id;
    }
    m_unflushedAppends.clear();
    if (!lost.isEmpty() && m_lostRows)
        m_lostRows(lost);
    answer(text);
    // Rewritten as soon as the disk takes it; a failure waits for the next change or catchUp().
    QMetaObject::invokeMethod(
        this,
        [this] {
            try {
                rewriteIfUntrusted();
            } catch (const QueueFileError &) {
            }
        },
        Qt::QueuedConnection);
}

void QueueStore::sync()
{
    if (m_untrusted) {
        // Nothing written since the failure is in the journal: what there is, is in the table.
        rewriteIfUntrusted();
        return;
    }
    if (m_sequence > m_durable) {
        if (DurableFile::syncData(m_journalFd) != 0) {
            const QString text = u"The queue journal %1 cannot be flushed: %2"_s.arg(journalPath(), systemError(errno));
            flushFailed(text);
            throw QueueFileError(text);
        }
        m_durable = m_sequence;
        m_unflushedAppends.clear();
    }
    answer({});
}

void QueueStore::syncWaiting()
{
    try {
        sync();
    } catch (const QueueFileError &) {
        // the waiting callers have had the error
    }
}

void QueueStore::requestSync(std::function<void(const QString &)> done)
{
    m_waiting.push_back({m_sequence, std::move(done)});
    scheduleFlush();
}

void QueueStore::scheduleFlush()
{
    if (m_flushRunning || m_flushScheduled)
        return;
    // The flush runs once the events already queued have been handled: calls that arrived while
    // the last flush ran write their records first and share this one (group commit).
    m_flushScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_flushScheduled = false;
            startFlush();
        },
        Qt::QueuedConnection);
}

void QueueStore::startFlush()
{
    // Always reached through scheduleFlush(), so no caller is ever answered from inside its own
    // requestSync().
    if (m_untrusted) {
        // A write could not be taken back: the queue file written from the table replaces the
        // journal, and only then are the rows written before it durable.
        try {
            rewriteIfUntrusted();
            answer({});
        } catch (const QueueFileError &e) {
            flushFailed(e.text());
        }
        return;
    }
    if (m_sequence <= m_durable) {
        answer({});
        return;
    }
    if (!m_offloadFlushes) {
        // On this thread: no hand-over to another thread and back, so the callers are answered
        // straight after the disk has the records.
        const quint64 sequence = m_sequence;
        QElapsedTimer clock;
        clock.start();
        const int error = DurableFile::syncData(m_journalFd) == 0 ? 0 : errno;
        flushed(sequence, error, clock.nsecsElapsed());
        return;
    }
    const int fd = ::dup(m_journalFd);
    if (fd < 0) {
        syncWaiting();
        return;
    }
    m_flushRunning = true;
    m_flusher->submit(fd, m_sequence);
}

void QueueStore::flushed(quint64 sequence, int error, qint64 nanoseconds)
{
    // A slow disk would hold the window and the calls behind it: later flushes go to the
    // flusher's thread until one there is quick again.
    m_offloadFlushes = nanoseconds > SlowFlushNs;
    if (error != 0) {
        flushFailed(u"The queue journal %1 cannot be flushed: %2"_s.arg(journalPath(), systemError(error)));
    } else if (!m_untrusted) {
        m_durable = std::max(m_durable, sequence);
        while (!m_unflushedAppends.empty() && m_unflushedAppends.front().first <= m_durable)
            m_unflushedAppends.pop_front();
        answer({});
    }
    // Whoever asked while this flush ran is covered by the next one.
    if (!m_waiting.empty())
        scheduleFlush();
    maybeFoldInBackground();
}

void QueueStore::maybeFoldInBackground()
{
    if (!m_table || isFolding() || behind() ||
        m_journalSize + m_oldJournalSize <= std::max(m_foldThreshold, 2 * m_snapshotSize))
        return;
    try {
        startBackgroundFold(*m_table);
    } catch (const QueueFileError &e) {
        // Nothing is lost; try again only after the journal has grown as much once more.
        m_foldThreshold = 2 * m_journalSize;
        Q_EMIT problem(e.text());
    }
}

void QueueStore::startBackgroundFold(const QueueTable &table)
{
    // The journal that holds these changes until the new snapshot is in place must be complete
    // on disk.
    sync();
    if (m_oldJournalExists) {
        // A fold that did not finish left its journal aside, with the records before this one's:
        // this one stays in place, and loses the records up to here once the snapshot holds them.
        m_foldedJournalBytes = m_journalSize;
    } else {
        if (::rename(QFile::encodeName(journalPath()).constData(), QFile::encodeName(oldJournalPath()).constData()) !=
            0)
            throw QueueFileError(
                u"The queue journal %1 cannot be moved aside: %2"_s.arg(journalPath(), systemError(errno)));
        m_oldJournalExists = true;
        m_oldJournalSize = m_journalSize;
        if (m_journalFd >= 0)
            ::close(m_journalFd);
        m_journalFd = -1;
        m_journalSize = 0;
        m_journalOnDisk = 0;
        m_foldedJournalBytes = 0;
        openJournal(); // a new file: flushing the folder also makes the rename durable
    }

    // The rows' text is shared, not copied; the main thread goes on changing its own table.
    m_foldCancel = false;
    m_foldResultSize.reset();
    m_foldThread =
        std::thread([this, folder = m_folder, rows = table.rows(), nextId = table.nextId(), sequence = m_sequence] {
            try {
                m_foldResultSize = writeSnapshotFile(folder, rows, nextId, sequence, &m_foldCancel);
                if (m_foldResultSize)
                    removeOldJournal(folder);
            } catch (const QueueFileError &e) {
                m_foldResultError = e.text();
            }
            QMetaObject::invokeMethod(
                this, [this] { finishBackgroundFold(); }, Qt::QueuedConnection);
        });
}

void QueueStore::finishBackgroundFold()
{
    if (!m_foldThread.joinable())
        return;
    m_foldThread.join();
    const qint64 folded = std::exchange(m_foldedJournalBytes, 0);
    if (!m_foldResultError.isEmpty()) {
        // The moved-aside journal stays and the next fold takes it in.
        m_foldThreshold = 2 * std::max(m_foldThreshold, m_journalSize + m_oldJournalSize);
        Q_EMIT problem(std::exchange(m_foldResultError, QString()));
    } else if (m_foldResultSize) {
        m_snapshotExists = true;
        m_snapshotSize = *m_foldResultSize;
        m_oldJournalExists = false;
        m_oldJournalSize = 0;
        if (folded > 0)
            dropFoldedRecords(folded);
    }
    // Cancelled: the journals hold every change, as before the fold began.
}

void QueueStore::dropFoldedRecords(qint64 foldedBytes)
{
    // An untrusted journal is replaced by a queue file written from the table anyway.
    if (m_untrusted || foldedBytes > m_journalSize)
        return;
    // What was written while the fold ran: in the page cache, if not yet on disk.
    QFile journal(journalPath());
    QByteArray rest;
    QString error;
    if (!journal.open(QIODevice::ReadOnly) || !journal.seek(foldedBytes))
        error = journal.errorString();
    else if ((rest = journal.read(m_journalSize - foldedBytes)).size() != m_journalSize - foldedBytes)
        error = u"it is shorter than written"_s;
    if (error.isEmpty())
        error = DurableFile::replace(
            journalPath(), [&rest](int fd) { return writeAll(fd, rest); }, 0600);
    if (!error.isEmpty()) {
        // Nothing is lost: the next start skips the folded records by their sequence numbers.
        Q_EMIT problem(u"The queue journal %1 cannot be shortened: %2"_s.arg(journalPath(), error));
        return;
    }
    // The new file was flushed whole: every record written so far is durable.
    if (m_journalFd >= 0)
        ::close(m_journalFd);
    m_journalFd = -1; // opened again by the next record
    m_journalSize = rest.size();
    m_journalOnDisk = m_journalSize;
    m_durable = m_sequence;
    m_unflushedAppends.clear();
}

void QueueStore::closeForEnd()
{
    cancelFold();
    finishBackgroundFold();
    catchUp();
    sync();
}

void QueueStore::fold(const QueueTable &table)
{
    finishBackgroundFold();
    m_snapshotSize = *writeSnapshotFile(m_folder, table.rows(), table.nextId(), m_sequence);
    m_snapshotExists = true;

    // The snapshot holds every record now; a crash before the journals are gone only leaves
    // records that the next start skips by their sequence numbers. The journal is removed, not
    // emptied: after a failed flush its open file is not to be trusted with anything more.
    if (m_journalFd >= 0) {
        ::close(m_journalFd);
        m_journalFd = -1;
    }
    if (QFile::exists(journalPath()) && !QFile::remove(journalPath()))
        throw QueueFileError(u"The queue journal %1 cannot be removed"_s.arg(journalPath()));
    m_journalSize = 0;
    m_journalOnDisk = 0;
    if (m_oldJournalExists) {
        removeOldJournal(m_folder);
        m_oldJournalExists = false;
        m_oldJournalSize = 0;
    } else {
        syncFolder(m_folder);
    }
    m_durable = m_sequence;
    m_untrusted = false;
    m_unflushedAppends.clear();
    m_pendingDeletes.clear();
    answer({});
}

} // namespace parcelwick::queue
