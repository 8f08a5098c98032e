#pragma once

#include "config/MailConfig.h"
#include "config/PromoSMSConfig.h"
#include "config/SerwerSMSConfig.h"
#include "log/ISQLiteLogger.h"
#include "log/LogTableModel.h"
#include "presentation/Prompter.h"
#include "presentation/TrayController.h"
#include "protocol/MsgKind.h"
#include "queue/AttachmentCopies.h"
#include "queue/FailureNotices.h"
#include "queue/LocalMail.h"
#include "queue/MessageTracker.h"
#include "queue/MissingChannels.h"
#include "queue/QueueStore.h"
#include "queue/QueueTableModel.h"
#include "queue/SendCycle.h"
#include "queue/SenderChannels.h"
#include "queue/SettingsFileCheck.h"
#include "queue/TimerController.h"

#include <memory>

// The model of the running program: it owns the queue, the settings, the log and the send cycle,
// and offers the operations through which the automation interface and the window change them.
class TMessageProvider : public QObject {
    Q_OBJECT
public:
    // Opens the log, reads the settings, loads the queue of dataFolder and starts sending (first
    // tick one interval later). Throws LogDatabaseError or QueueFileError, changing nothing on disk.
    TMessageProvider(const QString &dataFolder, parcelwick::presentation::IPrompter &prompter,
                     parcelwick::presentation::IBalloonSink *ATrayIcon = nullptr, QObject *parent = nullptr);
    ~TMessageProvider() override;
    // Append a row (fields cut to size, a raw mail kept whole), return its ID; throw QueueFileError.
    qint64 AppendMsg(parcelwick::protocol::MsgKind AKind, int AStatus, const QString &AText, const QString &AAdresat,
                     const QString &ATemat, const QString &AAttach);
    qint64 appendRawMail(const QByteArray &message, const QString &sender, const QStringList &recipients);
    // account: the SMTP account the caller named, as the settings spell it (empty: none).
    qint64 appendMail(const QString &AText, const QString &AAdresat, const QString &ATemat,
                      const QStringList &attachments, const QString &account = {});
    // An e-mail whose attachments are copies made by attachmentCopies().store().
    qint64 appendMailWithCopies(const QString &AText, const QString &AAdresat, const QString &ATemat,
                                const parcelwick::queue::CopiedAttachments &copies, const QString &account);
    // The copies of attachments handed over as descriptors, kept in the data folder.
    parcelwick::queue::AttachmentCopies &attachmentCopies() { return m_copies; }
    // The current row, after asking when AConfirm is true; the row being sent is refused (told).
    void DeleteCurrentMsg(bool AConfirm);
    void MsgMoveToLast();
    // Whether the row went out (SendCycle); what escaped the channel is thrown, also after delivery.
    bool SendCurrentMsg();
    bool SendNow();
    void SendTimerTick() { m_cycle.tick(); }
    void SetTimerWorking(bool Value); // the next tick comes one full interval later
    bool TimerWorking() const { return FTimerWorking; }
    // True, told first, when no channel is configured; a message queued for a channel that is not
    // configured is told of too (MissingChannels).
    bool ShowAtStartup();
    bool isSending() const { return m_cycle.isSending(); }
    void stopForEnd(); // the program ends; a send that runs still finishes
    void abandonSendAfter(int graceMs) { m_cycle.abandonSendAfter(graceMs); } // unless it takes longer
    // Reads the settings again (during a send, once it returned); an unreadable file keeps them.
    void reloadSettings();
    void keepSettingsPrivate();
    void reportSettingsAtStart() { m_settings.reportAtStart(); }
    void setConsoleLog(bool on) { m_channels.setConsoleLog(on); }
    void setSenderTimeouts(const parcelwick::channels::SenderTimeouts &timeouts) { m_channels.setTimeouts(timeouts); }
    void ShowStartBaloon() { TrayCntrlr.ShowStartupBaloon(); }
    void ShowHideBaloon() { TrayCntrlr.ShowHideBaloon(); }
    parcelwick::presentation::ProgressModel *GetProgressBar() { return &TimerController.TimerPGB; }
    const TTimerController &timerController() const { return TimerController; }
    const QString &dataFolder() const { return m_dataFolder; }
    // The history and the queue interface's changes by ID; deleting never takes the row being sent.
    parcelwick::queue::MessageInfo messageInfo(qint64 id) const;
    bool holdMessage(qint64 id, const QString &reason) { return m_cycle.hold(id, reason); }
    [[nodiscard]] parcelwick::queue::QueueChange releaseMessage(qint64 id) { return m_cycle.release(id); }
    [[nodiscard]] parcelwick::queue::QueueChange deleteMessage(qint64 id);
    void resumeChannels() { m_cycle.resumeChannels(); }
    // A queue run now (SendCycle::flush); how many messages it takes.
    int flushQueue(const std::function<bool(const parcelwick::queue::QueueRow &)> &mayTake)
    {
        return m_cycle.flush(mayTake);
    }
    bool mailPaused() const { return m_cycle.mailPaused(); }
    bool smsPaused() const { return m_cycle.smsPaused(); }
    const QSet<QString> &pausedAccounts() const { return m_cycle.pausedAccounts(); }
    void setClock(std::function<qint64()> clock) { m_cycle.setClock(std::move(clock)); }
    // What this machine's mailboxes ("root") come to; the machine's instance also reads /etc/aliases.
    const parcelwick::queue::LocalMail &localMail() const { return m_localMail; }
    void setMachineWide(bool on) { m_localMail.setMachineWide(on); }
    // On the machine's instance: which accounts each user's mail may go through.
    void setAccountGate(parcelwick::queue::SenderChannels::AccountGate gate) { m_channels.setAccountGate(std::move(gate)); }
    void setAppendOwner(quint32 uid) { FDMsgMemTable.setAppendOwner(uid); } // whose the next rows are
    // Calls done once every change so far is on disk (empty text) or failed to get there.
    void whenStored(std::function<void(const QString &error)> done) { m_store.requestSync(std::move(done)); }
    void flushStored() { m_store.syncWaiting(); }
    // At a normal end: every change of the queue on disk (QueueStore::closeForEnd()); the queue file
    // is not rewritten, the next start replays the journal. Throws QueueFileError.
    void SaveMsgTable();
    // Writes the interval and the settings objects back, reporting each failure; false on any.
    [[nodiscard]] bool SaveSettings();
    // The log view's operations (TLogger); each throws LogDatabaseError.
    void ClearLog();
    void FilterEmail();
    void FilterSMS();
    void FilterErrors();
    void FilterClear();
    parcelwick::log::LogTableModel *GetLOGDataSource();
    parcelwick::queue::QueueTable &msgTable() { return FDMsgMemTable; }
    parcelwick::queue::QueueTableModel *MsgDataSource() { return &FMsgDataSource; }
    const TMailConfig &mailConfig() const { return *MailConfig; }
    const TPromoSMSConfig &promoSMSConfig() const { return *PromoSMSConfig; }

Q_SIGNALS:
    void sendingChanged(bool sending);
    void sendingPausedByError();
    void roundDone(qint64 id, bool sent);
    void settingsReloaded();
    void attemptFailed(qint64 id, int attempts, const QString &error);
    // A message that left the queue, with the user who queued it.
    void messageDelivered(qint64 id, quint32 owner);
    void messageDeleted(qint64 id, quint32 owner);
    void messageHeld(qint64 id, const QString &reason);

private:
    void CreateMsgFields();
    void LoadMsgTable();
    void DeleteMsg();
    // After a row was appended: the balloon, and the notice when no channel takes it.
    void appended(qint64 id, parcelwick::protocol::MsgKind kind, const QString &recipient);
    // Every queued message whose kind has no channel is noted (MissingChannels tells once a kind).
    void noteWaitingWithoutChannel();
    SQLiteLoggerRef Logger; // first: opened before the settings are read, released last
    std::unique_ptr<TMailConfig> MailConfig;
    std::unique_ptr<TPromoSMSConfig> PromoSMSConfig;
    std::unique_ptr<TSerwerSMSConfig> SerwerSMSConfig;
    const QString m_dataFolder;
    parcelwick::presentation::IPrompter &m_prompter;
    parcelwick::queue::SettingsFileCheck m_settings;
    TTrayController TrayCntrlr;
    TTimerController TimerController;
    parcelwick::queue::QueueStore m_store;
    parcelwick::queue::QueueTable FDMsgMemTable;
    parcelwick::queue::AttachmentCopies m_copies; // the change sink in front of m_store
    parcelwick::queue::QueueTableModel FMsgDataSource;
    bool FTimerWorking = false;
    bool m_reloadPending = false;
    parcelwick::queue::MessageTracker m_tracker;
    parcelwick::queue::SenderChannels m_channels;
    parcelwick::queue::MissingChannels m_missing;
    parcelwick::queue::LocalMail m_localMail;
    parcelwick::queue::FailureNotices m_notices;
    parcelwick::queue::SendCycle m_cycle;
};
