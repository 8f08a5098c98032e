#pragma once

#include "queue/QueueJournal.h"
#include "queue/QueueTable.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

// Keeps the queue on disk: PWTable.dat holds a snapshot, PWTable.journal every change made
// since. A change is one appended record (O(1)); the snapshot is rewritten only when the
// queue is folded, at a normal end or when the journal has grown large.
//
// Durability: recordX() writes the record, sync() makes everything written so far survive a
// crash. requestSync() batches: all callers that ask before the event loop next runs share
// one fdatasync.
class QueueStore : public QObject, public QueueChangeSink {
    Q_OBJECT
public:
    static constexpr const char *SnapshotName = "PWTable.dat";
    static constexpr const char *JournalName = "PWTable.journal";

    explicit QueueStore(const QString &folder, QObject *parent = nullptr);
    ~QueueStore() override;

    QString snapshotPath() const;
    QString journalPath() const;

    // Reads the snapshot and replays the journal into table. Throws QueueFileError naming the
    // file when either cannot be read; no file is changed then.
    void load(QueueTable &table);

    void recordAppend(const QueueRow &row) override;
    void recordDelete(qint64 id) override;
    void recordMoveToLast(qint64 id) override;

    // Flushes written records to the disk now. Throws QueueFileError.
    void sync();
    // Calls done once the records written so far are on disk, with an empty text on success
    // or the error. Callers asking together share one flush.
    void requestSync(std::function<void(const QString &error)> done);
    // Runs the flush that requestSync() scheduled now, calling back everyone waiting.
    void syncWaiting() { syncPending(); }

    // Writes the whole table as the new snapshot (atomically replacing the old one) and empties
    // the journal. Throws QueueFileError; the journal then still holds every change.
    void fold(const QueueTable &table);
    // True when there is anything fold() would change on disk.
    bool needsFold() const;

    // A journal larger than this (and than twice the snapshot) is folded after a sync.
    void setFoldThreshold(qint64 bytes) { m_foldThreshold = bytes; }
    void setTableForAutoFold(const QueueTable *table) { m_autoFoldTable = table; }

Q_SIGNALS:
    // A background fold failed; nothing is lost, the journal keeps growing.
    void problem(const QString &text);

private:
    void append(JournalRecord::Kind kind, const QueueRow &row);
    void openJournal();
    void syncPending();
    void syncDirectory();

    QString m_folder;
    int m_journalFd = -1;
    qint64 m_journalSize = 0;   // bytes of good records in the journal file
    qint64 m_journalOnDisk = 0; // size of the journal file as found at load
    qint64 m_snapshotSize = 0;
    bool m_snapshotExists = false;
    bool m_unsynced = false;
    bool m_broken = false;
    bool m_syncScheduled = false;
    quint64 m_sequence = 0;
    qint64 m_foldThreshold = 16 * 1024 * 1024;
    const QueueTable *m_autoFoldTable = nullptr;
    std::vector<std::function<void(const QString &)>> m_waiting;
};
