#pragma once

#include "queue/QueueJournal.h"
#include "queue/QueueTable.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace parcelwick::queue {

class JournalFlusher;

// Keeps the queue on disk: PWTable.dat holds a snapshot, PWTable.journal every change made
// since. A change is one appended record (O(1)); the snapshot is rewritten only when the
// queue is folded, in the background once the journal has grown large (also when a start finds
// it so). A normal end only flushes the journal: the next start replays it.
//
// Durability: recordX() writes the record; sync() or requestSync() make it survive a crash.
// requestSync() flushes once the calls already waiting in the event queue have written their
// records, so they share one flush. The flush runs on the calling thread while the disk is quick;
// after one that took longer than SlowFlushNs, flushes move to a thread of their own (the
// window and the calls keep being served) until one is quick again.
//
// Every record carries a rising sequence number and the snapshot the last one it holds, so a
// crash between writing the snapshot and dropping the journal never replays a change twice.
// A background fold first moves the journal aside to PWTable.journal.old and starts a new one;
// the old one is deleted once the snapshot that holds it is in place. When one is still there (a
// fold that was cancelled or cut short), the journal stays where it is instead, and once the
// snapshot is in place the records it holds are dropped from the journal's front. A fold can be
// cancelled at any point: its temporary file goes, the journals stay as they are.
//
// When the disk fails, the table in memory is the truth. After a failed flush the journal is no
// longer trusted: nothing more is appended to it, appended rows it did not make durable are taken
// out of the table (setLostRowsHandler) before their callers hear of the failure, and the queue
// file is rewritten from the table before the next change is accepted. A removal that could not
// be written at all (a full disk) is kept and written later (catchUp()).
class QueueStore : public QObject, public QueueChangeSink {
    Q_OBJECT
public:
    static constexpr const char *SnapshotName = "PWTable.dat";
    static constexpr const char *JournalName = "PWTable.journal";
    static constexpr const char *OldJournalName = "PWTable.journal.old";
    // A flush slower than this (50 ms) moves the next ones off the calling thread.
    static constexpr qint64 SlowFlushNs = 50'000'000;

    explicit QueueStore(const QString &folder, QObject *parent = nullptr);
    ~QueueStore() override;

    QString snapshotPath() const;
    QString journalPath() const;
    QString oldJournalPath() const;

    // Reads the snapshot and replays the journals into table, which the store keeps on disk from
    // then on (table must outlive the store's use of it). Throws QueueFileError naming the file
    // when one cannot be read; no file is changed then. A long journal is folded once the event
    // loop runs, never during the load.
    void load(QueueTable &table);
    // Removes the temporary files of folds that a dead process left; only for the program that
    // holds the data folder's lock.
    void removeLeftovers();
    // Told which appended rows were lost with a failed flush, before their callers are answered;
    // it takes them out of the table without recording anything.
    void setLostRowsHandler(std::function<void(const QList<qint64> &ids)> handler) { m_lostRows = std::move(handler); }

    void recordAppend(const QueueRow &row) override;
    void recordDelete(qint64 id) override;
    void recordUpdate(qint64 id, const RowState &state, bool moveToLast) override;

    // A row that left the table without its removal on disk (recordDelete() failed): the removal
    // is written by catchUp().
    void noteUnrecordedDelete(qint64 id);
    // True while the disk does not hold what the table holds: a removal waits to be written, or
    // the journal is not trusted and the queue file must be rewritten.
    bool behind() const { return m_untrusted || !m_pendingDeletes.empty(); }
    // Brings the disk up to the table: rewrites the queue file from the table when the journal is
    // not trusted, else writes and flushes the waiting removals. Throws QueueFileError; what was
    // not written is tried again by the next call.
    void catchUp();
    // Flushes every record written so far now and answers everyone waiting. Throws QueueFileError.
    void sync();
    // Calls done once the records written so far are on disk, with an empty text on success
    // or the error.
    void requestSync(std::function<void(const QString &error)> done);
    // sync() that reports a failure to the waiting callers instead of throwing.
    void syncWaiting();

    // Writes the whole table as the new snapshot (atomically replacing the old one) and empties
    // the journals; waits for a background fold first. Throws QueueFileError; the journals then
    // still hold every change.
    void fold(const QueueTable &table);
    // The program ends: a background fold is cancelled, waiting removals are written and the
    // journal is flushed; the next start replays it. Only a journal that is not trusted after a
    // failed flush makes it write the queue file from the table. Throws QueueFileError.
    void closeForEnd();
    // Asks a background fold to stop at its next row, without waiting for it.
    void cancelFold() { m_foldCancel = true; }

    // Once a flush leaves the journal larger than this and than twice the snapshot, the table
    // is folded in the background.
    void setFoldThreshold(qint64 bytes) { m_foldThreshold = bytes; }
    bool isFolding() const { return m_foldThread.joinable(); }

Q_SIGNALS:
    // A background fold failed; nothing is lost, the journals keep every change.
    void problem(const QString &text);

private:
    struct Waiting {
        quint64 sequence;
        std::function<void(const QString &)> done;
    };

    void append(JournalRecord::Kind kind, const QueueRow &row, const RowState &state = {}, bool moveToLast = false);
    void openJournal();
    void scheduleFlush();
    void startFlush();
    // nanoseconds: how long the flush took, which picks the thread of the next one.
    void flushed(quint64 sequence, int error, qint64 nanoseconds);
    // A flush failed: the journal is no longer trusted, and the appends it did not make durable
    // are lost.
    void flushFailed(const QString &text);
    // Rewrites the queue file from the table when the journal is not trusted; throws.
    void rewriteIfUntrusted();
    void answer(const QString &error);
    void maybeFoldInBackground();
    void startBackgroundFold(const QueueTable &table);
    // Waits for a background fold, if one runs, and takes over its outcome.
    void finishBackgroundFold();
    // Once a fold that left the journal in place is done: the journal's records behind the folded
    // ones go to a new journal file that replaces it.
    void dropFoldedRecords(qint64 foldedBytes);

    QString m_folder;
    int m_journalFd = -1;
    qint64 m_journalSize = 0;   // bytes of good records in the journal file
    qint64 m_journalOnDisk = 0; // size of the journal file, a torn tail included
    bool m_oldJournalExists = false;
    qint64 m_oldJournalSize = 0;
    qint64 m_snapshotSize = 0;
    bool m_snapshotExists = false;
    bool m_untrusted = false;                                  // after a failed flush or a failed repair
    std::deque<std::pair<quint64, qint64>> m_unflushedAppends; // sequence and row ID, not yet durable
    std::deque<qint64> m_pendingDeletes;
    std::function<void(const QList<qint64> &)> m_lostRows;
    quint64 m_sequence = 0;        // of the last record written
    quint64 m_durable = 0;         // of the last record known to be on disk
    bool m_flushRunning = false;   // on the flusher's thread
    bool m_flushScheduled = false; // startFlush() is queued
    bool m_offloadFlushes = false; // the last flush was slow
    std::deque<Waiting> m_waiting;
    qint64 m_foldThreshold = 16 * 1024 * 1024;
    const QueueTable *m_table = nullptr;
    std::unique_ptr<JournalFlusher> m_flusher;
    std::thread m_foldThread;
    std::atomic<bool> m_foldCancel{false};
    qint64 m_foldedJournalBytes = 0; // of the journal the running fold holds, when it stays in place
    // Written by the fold thread, read after joining it.
    std::optional<qint64> m_foldResultSize; // none: cancelled
    QString m_foldResultError;
};

} // namespace parcelwick::queue
