#pragma once

#include "channels/Channel.h"
#include "channels/ChannelError.h"
#include "channels/QueuedMessage.h"
#include "channels/Timeouts.h"
#include "config/MailConfig.h"
#include "config/PromoSMSConfig.h"
#include "config/SerwerSMSConfig.h"
#include "config/SettingsAccess.h"
#include "log/ISQLiteLogger.h"
#include "log/MessageHistory.h"
#include "protocol/MsgKind.h"
#include "queue/MessageInfo.h"
#include "queue/QueueChange.h"
#include "queue/QueueStore.h"
#include "queue/QueueTable.h"
#include "queue/QueueTableModel.h"
#include "queue/RetryPolicy.h"
#include "queue/TimerController.h"
#include "queue/TrayController.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class IPrompter;
class LogTableModel;
class TLogger;

// How long the senders wait for their peers; tests shorten them.
struct SenderTimeouts {
    SmtpTimeouts smtp;
    HttpTimeouts http;
};

// The model of the running program: the message queue, the send cycle and the operations
// through which the automation interface and the window change them.
//
// A send waits for its peer with a local event loop, so calls and window commands are served
// meanwhile. The outcome of a send acts on the row that was sent, found by its ID, whatever row
// is current by then; while a send runs, isSending() is true and no other send starts.
class TMessageProvider : public QObject {
    Q_OBJECT
public:
    // Opens the log, reads the settings and loads the queue kept in dataFolder, then starts
    // sending: the first tick comes one interval later. Balloons go to ATrayIcon (not owned;
    // null shows none). Throws LogDatabaseError when the log cannot be opened and
    // QueueFileError when the queue cannot be read; nothing on disk is changed then.
    TMessageProvider(const QString &dataFolder, IPrompter &prompter, IBalloonSink *ATrayIcon = nullptr,
                     QObject *parent = nullptr);
    ~TMessageProvider() override;

    // Appends a message (text fields cut to their sizes) and puts the cursor on the first row;
    // returns its ID. The row is written to the journal before this returns; whenStored() tells
    // when it is flushed. Throws QueueFileError when it cannot be written; the queue is
    // unchanged then.
    qint64 AppendMsg(MsgKind AKind, int AStatus, const QString &AText, const QString &AAdresat, const QString &ATemat,
                     const QString &AAttach);
    // A complete message handed over whole, with its envelope (an empty sender: the configured
    // one), kept byte for byte; the grid shows its recipients and Subject.
    qint64 appendRawMail(const QByteArray &message, const QString &sender, const QStringList &recipients);
    // An e-mail with its attachments as a list of paths, stored as attachmentField() gives them
    // (the caller has checked that they fit); AppendMsg() otherwise.
    qint64 appendMail(const QString &AText, const QString &AAdresat, const QString &ATemat,
                      const QStringList &attachments);
    // Deletes the current row, after asking when AConfirm is true. No-op at end of data. The row
    // whose delivery is waiting for its server is not deleted: the user is told so instead.
    void DeleteCurrentMsg(bool AConfirm);
    // Moves the current row to the end with its failure counter raised. No-op at end of data.
    void MsgMoveToLast();

    // Sends the current row through the channel its kind and the settings select and tells
    // whether it went out; the queue is left as it is. False at end of data, while another send
    // runs, and when no channel is configured for the row. Throws what escapes the sender
    // (ChannelError, LogDatabaseError), also when the message went out before the error (its log
    // row could not be written).
    bool SendCurrentMsg();
    // "Send now" of the window: SendCurrentMsg(), and a failed attempt is announced
    // (attemptFailed, with the counter unchanged); the row stays where it is either way.
    bool SendNow();
    // One round of the send cycle: the current row is sent, then removed or moved to the end.
    // An error that escapes the send is reported and sending stays paused; headless, where
    // nobody can resume it, the attempt counts as failed instead (logged, the row moved to the
    // end) and sending goes on one interval later. No send starts while the disk lacks a change
    // of the queue (retried at every tick, reported once).
    void SendTimerTick();
    // Starts (true) or pauses (false) sending; the next tick comes one full interval later.
    void SetTimerWorking(bool Value);
    bool TimerWorking() const { return FTimerWorking; }
    // True when no channel is configured; the user is told so first.
    bool ShowAtStartup();
    bool isSending() const { return m_sending; }
    // Stops sending for good: the program is ending. A send that runs still finishes.
    void stopForEnd();
    // Reads the settings file again (channels, accounts, interval, balloons) and writes the keys
    // that are missing or not in their stored form (a password typed in plain text). During a
    // send this happens once the send has returned. A changed interval restarts the count to the
    // next send. A settings file that cannot be read (IniFile::problem()) is reported and the
    // settings in use are kept.
    void reloadSettings();
    // A settings file that holds a password and that group or others may read is made readable by
    // its owner only, and the user is told so once. One this program may not change (another
    // user's) is reported as a warning, again only once the file has changed. Done by
    // reloadSettings(); the start-up calls it once the program can show something.
    void keepSettingsPrivate();
    // When the settings file read at start was no regular file (a folder, a FIFO, a symbolic
    // link that leads nowhere) or could not be read, the user is told that the program runs with
    // the default settings. The start-up calls it once the program can show something.
    void reportSettingsAtStart();
    // Every log row of a send is also one line on standard error (the headless program).
    void setConsoleLog(bool on) { m_consoleLog = on; }

    void ShowStartBaloon() { TrayCntrlr.ShowStartupBaloon(); }
    void ShowHideBaloon() { TrayCntrlr.ShowHideBaloon(); }
    ProgressModel *GetProgressBar() { return &TimerController.TimerPGB; }
    const TTimerController &timerController() const { return TimerController; }
    const QString &dataFolder() const { return m_dataFolder; }
    void setSenderTimeouts(const SenderTimeouts &timeouts) { m_timeouts = timeouts; }

    // What is known of the message with this ID: from the queue while it is there, else from
    // the outcomes the log keeps. Throws LogDatabaseError when the log cannot be read.
    MessageInfo messageInfo(qint64 id) const;
    // Holds the queued message with this ID back from the send cycle. False when it is not
    // queued. Throws QueueFileError when the change cannot be written.
    bool holdMessage(qint64 id, const QString &reason);
    // Lets a held message go again (its count of failures for good starts again), or deletes a
    // queued message without asking, as the window's delete does. Neither touches the message
    // being sent: its outcome is not known yet, and a delivery must not end as "deleted". Throw
    // QueueFileError when the change cannot be written.
    [[nodiscard]] QueueChange releaseMessage(qint64 id);
    [[nodiscard]] QueueChange deleteMessage(qint64 id);
    // Lets a channel paused by a refused login send again.
    void resumeChannels();
    bool mailPaused() const { return m_mailPaused; }
    bool smsPaused() const { return m_smsPaused; }
    // The clock of the send cycle's retry decisions, ms since the epoch; tests set their own.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    // Forgets the outcomes of messages that finished longer ago than [MainTimer]
    // KeepFinishedDays (30 when not set; 0 keeps them). Done at start and once a day; a failure
    // is reported as a warning.
    void pruneFinished();

    // Calls done once every change made so far is on disk (empty text) or failed to get there.
    void whenStored(std::function<void(const QString &error)> done);
    // Runs the pending flush now, so every waiting caller is answered before the program ends.
    void flushStored() { m_store.syncWaiting(); }
    // Writes the whole queue to PWTable.dat; the explicit save of a normal end. Throws
    // QueueFileError; the journal then still holds every change.
    void SaveMsgTable();
    // Writes back the send interval, then what the three settings objects changed, in their
    // order; a failure is reported through the prompter and the next one is still saved. False
    // on any failure. A settings file that cannot be read is left alone and reported once; that
    // counts as no failure (the program still ends with exit code 0).
    [[nodiscard]] bool SaveSettings();

    // The log view's operations (see TLogger); each throws LogDatabaseError.
    void ClearLog();
    void FilterEmail();
    void FilterSMS();
    void FilterErrors();
    void FilterClear();
    // The log view for the window's log grid.
    LogTableModel *GetLOGDataSource();

    QueueTable &msgTable() { return FDMsgMemTable; }
    QueueTableModel *MsgDataSource() { return &FMsgDataSource; }

    // The settings this program runs with, as last read (reloadSettings() reads them again).
    const TMailConfig &mailConfig() const { return *MailConfig; }
    const TPromoSMSConfig &promoSMSConfig() const { return *PromoSMSConfig; }

Q_SIGNALS:
    // A send started (true) or ended (false).
    void sendingChanged(bool sending);
    // An error escaped a send and sending stays paused until resumed.
    void sendingPausedByError();
    // One round of the send cycle ended for the row with this ID: sent, or not.
    void roundDone(qint64 id, bool sent);
    // reloadSettings() has read the settings file again.
    void settingsReloaded();
    // What becomes of a queued message: an attempt failed (attempts is the failure counter
    // now, error what the log says of it), it went out and left the queue, or it was deleted.
    void attemptFailed(qint64 id, int attempts, const QString &error);
    void messageDelivered(qint64 id);
    void messageDeleted(qint64 id);
    // The message stays queued but the send cycle leaves it alone until it is released.
    void messageHeld(qint64 id, const QString &reason);

private:
    // Declared first: opened before the settings are read, and released after everything else.
    SQLiteLoggerRef Logger;
    std::unique_ptr<TMailConfig> MailConfig;
    std::unique_ptr<TPromoSMSConfig> PromoSMSConfig;
    std::unique_ptr<TSerwerSMSConfig> SerwerSMSConfig;

    void CreateMsgFields();
    void LoadMsgTable();
    void DeleteMsg();
    TLogger &logObject();
    const TLogger &logObject() const;
    // One attempt at the current row; nullopt when none starts (at end of data, while another
    // send runs, while the disk or the settings file stand in the way).
    std::optional<AttemptResult> sendCurrent();
    // One attempt at message through the channel its kind and the settings select, the channel's
    // settings saved after it.
    AttemptResult attempt(const QueuedMessage &message);
    // A new channel for message; nullptr when none is configured for its kind. Its log rows are
    // tied to the message, and echoed on standard error when asked to.
    std::unique_ptr<Channel> openChannel(const QueuedMessage &message);
    void saveSettingsOf(Channel &channel, AttemptResult &result);
    // The row the next round sends: the current one when it is due, else the first due one in
    // queue order; -1 when none is. Rows queued too long are held first.
    int nextDueRow();
    bool channelPaused(qint32 typ) const;
    // A refused login, or an account that cannot be used as set up, pauses the channel of typ until
    // the settings change or the user resumes.
    void pauseChannel(qint32 typ, const QString &error, ChannelError::Kind kind);
    // Keeps what became of row as it leaves the queue; a failure is reported as a warning.
    void recordOutcome(const QueueRow &row, MessageOutcome::End end);
    // Removes the row with this ID (delivered) or moves it to the end, and announces it; the row
    // the cursor was on stays current. A sent row leaves the table even when the disk refuses its
    // removal.
    void applyOutcome(qint64 id, const AttemptResult &result);
    void removeDelivered(qint64 id);
    // Writes what the disk still lacks and flushes what waits; false (reported once) while it
    // cannot, and no send may start.
    bool diskCaughtUp();
    // A log row for an error that no sender handled.
    void logEscapedError(qint64 id, qint32 typ, const QString &text);
    void reportSendError(const QString &text);
    void reportDiskProblem(const QString &text);
    // False while the settings file cannot be read (IniFile::problem()): nothing is sent or
    // saved then, and the problem is told once, until it is put right.
    bool settingsFileUsable();
    void tellSettingsProblem(const QString &problem, const QString &consequence, bool always);

    const QString m_dataFolder;
    IPrompter &m_prompter;
    TTrayController TrayCntrlr;
    TTimerController TimerController;
    QueueStore m_store;
    QueueTable FDMsgMemTable;
    QueueTableModel FMsgDataSource;
    bool FTimerWorking = false;
    bool m_sending = false;
    bool m_ending = false;
    // The send cycle's attempt whose failure was announced (attemptFailed); -1 before that.
    qint64 m_failureAnnounced = -1;
    RetryPolicy m_retry;
    bool m_mailPaused = false;
    bool m_smsPaused = false;
    std::function<qint64()> m_clock;
    bool m_reloadPending = false;
    bool m_diskProblemShown = false;
    bool m_consoleLog = false;
    qint64 m_sendingId = 0; // the row being sent; 0 while none is
    QTimer m_pruneTimer;
    SenderTimeouts m_timeouts;
    // The settings file as keepSettingsPrivate() last warned of it.
    std::optional<SettingsAccess::Stamp> m_settingsAccessWarned;
    QString m_startSettingsProblem; // what the settings file was at start, when it could not be read
    QString m_settingsProblemTold;  // the settings file's problem last told, until it is put right
};
