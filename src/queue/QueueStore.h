#pragma once

#include "queue/QueueJournal.h"
#include "queue/QueueTable.h"

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <thread>

class JournalFlusher;

// Keeps the queue on disk: PWTable.dat holds a snapshot, PWTable.journal every change made
// since. A change is one appended record (O(1)); the snapshot is rewritten only when the
// queue is folded: at a normal end, and in the background when the journal has grown large.
//
// Durability: recordX() writes the record; sync() or requestSync() make it survive a crash.
// requestSync() flushes on a thread of its own, so everyone who asks while a flush runs shares
// the next one.
//
// Every record carries a rising sequence number and the snapshot the last one it holds, so a
// crash between writing the snapshot and dropping the journal never replays a change twice.
// A background fold first moves the journal aside to PWTable.journal.old and starts a new one;
// the old one is deleted once the snapshot that holds it is in place.
class QueueStore : public QObject, public QueueChangeSink {
    Q_OBJECT
public:
    static constexpr const char *SnapshotName = "PWTable.dat";
    static constexpr const char *JournalName = "PWTable.journal";
    static constexpr const char *OldJournalName = "PWTable.journal.old";

    explicit QueueStore(const QString &folder, QObject *parent = nullptr);
    ~QueueStore() override;

    QString snapshotPath() const;
    QString journalPath() const;
    QString oldJournalPath() const;

    // Reads the snapshot and replays the journals into table. Throws QueueFileError naming the
    // file when one cannot be read; no file is changed then.
    void load(QueueTable &table);

    void recordAppend(const QueueRow &row) override;
    void recordDelete(qint64 id) override;
    void recordMoveToLast(qint64 id) override;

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
    // True when there is anything fold() would change on disk.
    bool needsFold() const;

    // Once a flush leaves the journal larger than this and than twice the snapshot, the table
    // is folded in the background.
    void setFoldThreshold(qint64 bytes) { m_foldThreshold = bytes; }
    void setTableForAutoFold(const QueueTable *table) { m_autoFoldTable = table; }
    bool isFolding() const { return m_foldThread.joinable(); }

Q_SIGNALS:
    // A background fold failed; nothing is lost, the journals keep every change.
    void problem(const QString &text);

private:
    struct Waiting {
        quint64 sequence;
        std::function<void(const QString &)> done;
    };

    void append(JournalRecord::Kind kind, const QueueRow &row);
    void openJournal();
    void startFlush();
    void flushed(quint64 sequence, int error);
    void answer(const QString &error);
    void maybeFoldInBackground();
    void startBackgroundFold(const QueueTable &table);
    // Waits for a background fold, if one runs, and takes over its outcome.
    void finishBackgroundFold();

    QString m_folder;
    int m_journalFd = -1;
    qint64 m_journalSize = 0;   // bytes of good records in the journal file
    qint64 m_journalOnDisk = 0; // size of the journal file, a torn tail included
    bool m_oldJournalExists = false;
    qint64 m_snapshotSize = 0;
    bool m_snapshotExists = false;
    bool m_broken = false;
    quint64 m_sequence = 0; // of the last record written
    quint64 m_durable = 0;  // of the last record known to be on disk
    bool m_flushRunning = false;
    std::deque<Waiting> m_waiting;
    qint64 m_foldThreshold = 16 * 1024 * 1024;
    const QueueTable *m_autoFoldTable = nullptr;
    std::unique_ptr<JournalFlusher> m_flusher;
    std::thread m_foldThread;
    qint64 m_foldResultSize = 0; // written by the fold thread, read after joining it
    QString m_foldResultError;
};
