#pragma once

#include "log/MessageHistory.h"
#include "queue/MessageInfo.h"

#include <QString>
#include <QTimer>

class TLogger;

namespace parcelwick::queue {

class QueueTable;
struct QueueRow;

// The history of queued messages by their IDs: what is known of one (from the queue while it is
// there, else from the outcome the log keeps), the outcome kept as it leaves the queue, and old
// outcomes forgotten.
class MessageTracker final {
public:
    // Reads [MainTimer] KeepFinishedDays from the settings file at settingsPath at every pruning.
    MessageTracker(TLogger &log, const QueueTable &table, const QString &settingsPath);
    Q_DISABLE_COPY_MOVE(MessageTracker)

    // What is known of the message with this ID; sendingId is the message being sent (0: none).
    // Throws LogDatabaseError when the log cannot be read.
    [[nodiscard]] MessageInfo messageInfo(qint64 id, qint64 sendingId) const;
    // Keeps what became of row as it leaves the queue; a failure is reported as a warning (the
    // queue's own promise does not depend on it).
    void recordOutcome(const QueueRow &row, log::MessageOutcome::End end);
    // A log row, tied to the message, for an error that no channel handled; a log that fails
    // again is passed over (the error is reported anyway).
    void logEscapedError(qint64 id, qint32 typ, const QString &text);
    // Forgets the outcomes of messages that finished longer ago than KeepFinishedDays (30 when
    // not set; 0 keeps them). A failure is reported as a warning.
    void pruneFinished();
    // Prunes now and once a day from then on.
    void startPruning();

private:
    TLogger &m_log;
    const QueueTable &m_table;
    const QString m_settingsPath;
    QTimer m_pruneTimer;
};

} // namespace parcelwick::queue
