#pragma once

#include "channels/AttemptResult.h"
#include "queue/QueueChange.h"
#include "queue/QueueRow.h"
#include "queue/RetryPolicy.h"

#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <optional>

namespace parcelwick::channels {
class Channel;
struct QueuedMessage;
} // namespace parcelwick::channels
namespace parcelwick::presentation {
class IPrompter;
}

namespace parcelwick::queue {

class ChannelSource;
class MessageTracker;
class QueueStore;
class QueueTable;
class SettingsFileCheck;

// A message that the cycle gave up on for some or all of its recipients: held after repeated
// refusals or when queued too long, or recipients refused for good after others had it. What its
// sender may be told (FailureNotices).
struct FailedDelivery {
    QueueRow row;           // as it was then
    QStringList recipients; // who did not get it
    QStringList reasons;    // for each of them, the server's answer or why
    QString summary;        // one line
    bool expired = false;
};

// The send timer as the cycle drives it: stopped while a round runs and started again after it,
// so the next round comes one full interval after this one ended.
struct SendPacing {
    std::function<void(bool working)> setTimerWorking;
    std::function<qint64()> intervalMs; // also what back-off counts in
};

// The send cycle: each tick sends the row that is due through the channel its kind selects, then
// removes it (delivered) or moves it to the end with its failure counter raised. A row that keeps
// failing waits longer between attempts, is held after repeated refusals for good or when queued
// too long, and a channel whose account is refused pauses. No send starts while the disk lacks a
// change of the queue or the settings file cannot be read.
//
// A send waits for its peer with a local event loop, so calls and window commands are served
// meanwhile. The outcome acts on the row that was sent, found by its ID, whatever row is current
// by then; while a send runs, isSending() is true and no other send starts.
class SendCycle final : public QObject {
    Q_OBJECT
public:
    // Every reference is kept and must outlive the cycle.
    SendCycle(QueueTable &table, QueueStore &store, ChannelSource &channels, MessageTracker &tracker,
              presentation::IPrompter &prompter, SettingsFileCheck &settings, SendPacing pacing,
              QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SendCycle)

    // One round: the due row (the current one when it is due, else the first due one in queue
    // order; rows queued too long are held first) is sent, then removed or moved to the end. An
    // error that escapes the channel is reported and sending stays paused; headless, where nobody
    // can resume it, the attempt counts as failed instead (logged, the row moved to the end) and
    // sending goes on. A delivered message leaves the queue also when its log row failed.
    void tick();
    // One attempt at the current row; the queue is left as it is. nullopt when none starts: at
    // end of data, while another send runs, while the disk lags behind or the settings file
    // cannot be read.
    [[nodiscard]] std::optional<channels::AttemptResult> sendCurrent();
    // "Send now": sendCurrent() after releasing a held row, and a failed attempt is announced
    // with the counter unchanged; the row stays where it is either way.
    [[nodiscard]] std::optional<channels::AttemptResult> sendNow();

    // Holds the queued message with this ID back from the cycle. False when it is not queued.
    // Throws QueueFileError when the change cannot be written.
    bool hold(qint64 id, const QString &reason);
    // Lets a held message go again, its count of failures for good starting again; never the
    // message being sent. Throws QueueFileError when the change cannot be written.
    [[nodiscard]] QueueChange release(qint64 id);
    // At start: holds every message that the program died sending twice in a row (crash, kill),
    // so that it cannot take the program down again and again. A failure to write is reported.
    void holdInterrupted();

    // A queue run: every row that may go now (not held, its channel not paused; a restricted
    // caller's own alone, mayTake) is attempted once, one after another, back-off or not; then the
    // cycle goes on as before. Rows queued meanwhile wait for the cycle. How many were taken.
    int flush(const std::function<bool(const QueueRow &)> &mayTake);

    bool isSending() const { return m_sending; }
    // The message being sent; 0 while none is.
    qint64 sendingId() const { return m_sendingId; }
    // The program is ending: no round restarts the timer or sends on by itself any more.
    void stopForEnd() { m_ending = true; }
    // The program ends without waiting long: a send that runs gets graceMs to end by itself, then
    // its waits are cut short (channels::DeliveryStop). The abandoned attempt is not counted: the
    // message stays where it was with the recipients it has reached marked, and goes at the next
    // start (where the peer may have taken it just before the cut, a second copy).
    void abandonSendAfter(int graceMs);
    void setRetryPolicy(const RetryPolicy &policy) { m_retry = policy; }
    // The data folder: where copied attachments lie, and where no attachment path may lead.
    void setDataFolder(const QString &folder) { m_dataFolder = folder; }
    // The clock of the retry decisions, ms since the epoch.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    // A refused login, or an account that cannot be used as set up, pauses its channel until the
    // settings change or the user resumes.
    bool mailPaused() const { return m_mailPaused; }
    bool smsPaused() const { return m_smsPaused; }
    // Where messages go by a route of accounts, a refused account pauses alone (its pause key,
    // channels::RefusedAccount) and the route passes over it; a message waits only while every
    // account of its route is paused.
    const QSet<QString> &pausedAccounts() const { return m_pausedAccounts; }
    void resumeChannels();
    // Told of every FailedDelivery, after its change is in the queue.
    void setFailureHandler(std::function<void(const FailedDelivery &)> handler) { m_failed = std::move(handler); }

Q_SIGNALS:
    void sendingChanged(bool sending);
    void sendingPausedByError();
    void roundDone(qint64 id, bool sent);
    void attemptFailed(qint64 id, int attempts, const QString &error);
    void messageDelivered(qint64 id, quint32 owner);
    void messageHeld(qint64 id, const QString &reason);

private:
    // The round at the current row; false when sending stays paused after it.
    bool runRound();
    // What a round does after an error it could not leave to the channel; false: paused.
    bool goOnAfter(const QString &error);
    channels::AttemptResult attempt(const channels::QueuedMessage &message);
    // The attempt at the row with this ID begins: counted as unfinished until its end is written,
    // so that a death of the program during it is known at the next start.
    void beginAttempt(qint64 id);
    // The attempt ended without delivering: its recipients' marks are written and flushed, the
    // count of unfinished attempts cleared, and the sender told of recipients refused for good.
    void keepRecipientProgress(qint64 id, const channels::AttemptResult &result);
    // Between the parts of an attempt: the marks so far written and flushed. Throws ChannelError
    // when the disk does not take them.
    void keepProgressDuringAttempt(qint64 id, const QList<channels::RecipientOutcome> &soFar);
    // The sender is told of the recipients whose marks from index `from` on say refused.
    void tellRefusals(const QueueRow &row, qsizetype from, const QString &summary);
    void saveSettingsOf(channels::Channel &channel, channels::AttemptResult &result);
    int nextDueRow();
    // The next round of a queue run, when no other send runs.
    void flushStep();
    bool channelPaused(qint32 typ) const;
    // The row's channel is paused, or every account of its route.
    bool rowPaused(const QueueRow &row) const;
    void pauseAccounts(const QList<channels::RefusedAccount> &refused);
    void pauseChannel(qint32 typ, const QString &error, channels::ChannelError::Kind kind);
    // Removes the row with this ID (delivered) or moves it to the end, and announces it; the row
    // the cursor was on stays current.
    void applyOutcome(qint64 id, const channels::AttemptResult &result);
    // Holds the row by the cycle's own decision and tells the failure handler.
    void holdFailed(qint64 id, const QString &reason, const channels::AttemptResult *result, bool expired);
    // A delivered row leaves the table even when the disk refuses its removal.
    void removeDelivered(qint64 id);
    // Writes what the disk still lacks and flushes what waits; false (reported once) while it
    // cannot.
    bool diskCaughtUp();
    void reportDiskProblem(const QString &text);
    void reportSendError(const QString &text);

    QueueTable &m_table;
    QueueStore &m_store;
    ChannelSource &m_channels;
    MessageTracker &m_tracker;
    presentation::IPrompter &m_prompter;
    SettingsFileCheck &m_settings;
    const SendPacing m_pacing;
    RetryPolicy m_retry;
    QString m_dataFolder;
    std::function<qint64()> m_clock;
    bool m_sending = false;
    qint64 m_sendingId = 0;
    bool m_ending = false;
    bool m_mailPaused = false;
    bool m_smsPaused = false;
    QSet<QString> m_pausedAccounts;
    bool m_diskProblemShown = false;
    QTimer m_abandonTimer;          // abandonSendAfter()
    bool m_abandoning = false;      // the running attempt's waits are being cut short
    qint64 m_failureAnnounced = -1; // the round's row once its failure was announced
    qsizetype m_marksAtStart = 0;   // how many recipient marks the row had as its attempt began
    QList<qint64> m_flushing;       // the rows a queue run has still to attempt
    std::function<void(const FailedDelivery &)> m_failed;
};

} // namespace parcelwick::queue
