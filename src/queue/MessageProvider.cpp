/*
 * Ties the message queue to its store, the log, the settings, the tray and the send cycle, and
 * carries out the changes asked of them. A message enters through one of the append functions,
 * which add a row to the table and then run a common follow-up; timer ticks hand over to the send
 * cycle, whose signals are passed on from here. Once the stored queue is loaded, the table reports
 * its changes to the attachment copies. Deleting by ID refuses the row being sent, and a settings
 * reload asked for during a send is remembered and done afterwards.
 */
#include "queue/MessageProvider.h"

#include "config/ConfigError.h"
#include "log/Logger.h"
#include "mime/RawMessage.h"
#include "presentation/Prompter.h"

#include <QDebug>
#include <QScopeGuard>

using namespace parcelwick::config;
using namespace parcelwick::mime;
using namespace parcelwick::presentation;
using namespace parcelwick::channels;
using namespace parcelwick::protocol;
using namespace parcelwick::queue;
using namespace parcelwick::log;

using namespace Qt::StringLiterals;

namespace {
// The provider made the object behind its log reference itself.
TLogger &logObject(const SQLiteLoggerRef &logger)
{
    // No run-time check stands behind this cast: it holds only as long as the constructor fills
    // Logger with a TLogger.
    return static_cast<TLogger &>(*logger);
}
} // namespace

// Members are built in the order the header declares them, whatever the order of this list, so
// each may use only those declared before it. The cycle comes last because it takes the table, the
// store, the channels and the tracker.
TMessageProvider::TMessageProvider(const QString &dataFolder, IPrompter &prompter, IBalloonSink *ATrayIcon,
                                   QObject *parent)
    : QObject(parent)
    , Logger(std::make_shared<TLogger>(dataFolder))
    , MailConfig(std::make_unique<TMailConfig>(settingsFilePath(dataFolder)))
    , PromoSMSConfig(std::make_unique<TPromoSMSConfig>(settingsFilePath(dataFolder)))
    , SerwerSMSConfig(std::make_unique<TSerwerSMSConfig>(settingsFilePath(dataFolder)))
    , m_dataFolder(dataFolder)
    , m_prompter(prompter)
    , m_settings(settingsFilePath(dataFolder), prompter)
    , TrayCntrlr(ATrayIcon, settingsFilePath(dataFolder))
    , TimerController(settingsFilePath(dataFolder))
    , m_store(dataFolder)
    , m_copies(dataFolder, FDMsgMemTable, m_store)
    , FMsgDataSource(FDMsgMemTable)
    , m_tracker(logObject(Logger), FDMsgMemTable, settingsFilePath(dataFolder))
    , m_channels(dataFolder, *MailConfig)
    , m_missing(m_channels)
    , m_localMail(dataFolder)
    , m_notices(dataFolder, m_localMail,
                [this](const QByteArray &message, const QStringList &recipients, quint32 owner) {
                    // The notice is the failed message's owner's, and has no sender to be told.
                    FDMsgMemTable.setAppendOwner(owner);
                    // The owner applies to the rows appended next, so it goes back to 0 however
                    // this function is left, also by an exception; otherwise later messages would
                    // be queued as this user's.
                    const auto ownerReset = qScopeGuard([this] { FDMsgMemTable.setAppendOwner(0); });
                    appendRawMail(message, u"<>"_s, recipients);
                    m_store.sync();
                })
    , m_cycle(FDMsgMemTable, m_store, m_channels, m_tracker, prompter, m_settings,
              {[this](bool working) { SetTimerWorking(working); }, [this] { return TimerController.interval(); }})
{
    m_cycle.setRetryPolicy(RetryPolicy::read(settingsFilePath(dataFolder)));
    m_cycle.setDataFolder(dataFolder);
    m_cycle.setFailureHandler([this](const FailedDelivery &failed) { m_notices.tell(failed); });
    TimerController.OnTimer = [this] { SendTimerTick(); };
    CreateMsgFields();
    LoadMsgTable();
    m_copies.removeUnreferenced();
    // Set only after the load, so that rows read back from the store are not reported as new
    // changes.
    FDMsgMemTable.setChangeSink(&m_copies);
    m_store.setLostRowsHandler([this](const QList<qint64> &ids) {
        for (const qint64 id : ids)
            FDMsgMemTable.forget(id);
    });
    // A message the program died sending, twice, waits for the user's word.
    m_cycle.holdInterrupted();
    connect(&m_store, &QueueStore::problem, this,
            [](const QString &text) { qWarning().noquote() << "Parcelwick:" << text; });
    m_tracker.startPruning();
    // These connections come after holdInterrupted(), so whatever it emits is not passed on.
    connect(&m_cycle, &SendCycle::sendingChanged, this, &TMessageProvider::sendingChanged);
    connect(&m_cycle, &SendCycle::sendingPausedByError, this, &TMessageProvider::sendingPausedByError);
    connect(&m_cycle, &SendCycle::roundDone, this, &TMessageProvider::roundDone);
    connect(&m_cycle, &SendCycle::attemptFailed, this, &TMessageProvider::attemptFailed);
    connect(&m_cycle, &SendCycle::messageDelivered, this, &TMessageProvider::messageDelivered);
    connect(&m_cycle, &SendCycle::messageHeld, this, &TMessageProvider::messageHeld);
    // A reload asked for during a send waits until the send has returned.
    connect(
        this, &TMessageProvider::sendingChanged, this,
        [this](bool sending) {
            // The queued connection runs this from the event loop, when another send may already
            // have begun. That is why isSending() is asked again; if one runs, the flag stays set
            // and the end of that send brings the next try.
            if (!sending && !m_cycle.isSending() && m_reloadPending)
                reloadSettings();
        },
        Qt::QueuedConnection);
    // The last step, so that no tick can come before the queue is loaded and the handlers are in
    // place.
    SetTimerWorking(true);
}

TMessageProvider::~TMessageProvider()
{
    // The copies are declared after the table and so are destroyed before it; without this the
    // table would still point to a sink that is gone.
    FDMsgMemTable.setChangeSink(nullptr);
}

void TMessageProvider::CreateMsgFields()
{
    // The seven fields are fixed (QueueFields); the table starts empty with the cursor at end.
    FDMsgMemTable.reset({}, 1);
}

void TMessageProvider::LoadMsgTable()
{
    m_store.load(FDMsgMemTable);
    // Comes after load(), so a load that throws leaves the leftovers where they are.
    m_store.removeLeftovers(); // the data folder's lock is ours
}

void TMessageProvider::SaveMsgTable()
{
    m_store.closeForEnd();
}

bool TMessageProvider::SaveSettings()
{
    // Not a failure of the save: what stands there is left alone, and that was told.
    if (!m_settings.usable())
        return true;
    bool saved = true;
    // Each write has its own try, so one that fails does not keep the others from being done. Only
    // ConfigError is caught; another exception ends the saving and reaches the caller.
    const auto save = [&](auto &&write) {
        try {
            write();
        } catch (const ConfigError &e) {
            m_prompter.reportError(u"Application Error"_s, e.text());
            saved = false;
        }
    };
    save([this] { TimerController.SaveInterval(); });
    save([this] { MailConfig->Save(); });
    save([this] { PromoSMSConfig->Save(); });
    save([this] { SerwerSMSConfig->Save(); });
    return saved;
}

// The row gets the recipient, subject and attachments cut by utf8Prefix(), while appended() gets
// the recipient uncut. If append() throws, neither the balloon nor the channel check follows.
qint64 TMessageProvider::AppendMsg(MsgKind AKind, int AStatus, const QString &AText, const QString &AAdresat,
                                   const QString &ATemat, const QString &AAttach)
{
    const qint64 id =
        FDMsgMemTable.append(static_cast<qint32>(AKind), AStatus, compactUtf8(AText), utf8Prefix(AAdresat, AdresatSize),
                             utf8Prefix(ATemat, TematSize), utf8Prefix(AAttach, AttachmentsSize));
    appended(id, AKind, AAdresat);
    return id;
}

// Sender, recipients and message are packed together into the text field, and messageInfo() reads
// them back from there. The recipient and subject columns are cut copies for display: the
// recipients ann and bob are shown as "ann, bob".
qint64 TMessageProvider::appendRawMail(const QByteArray &message, const QString &sender, const QStringList &recipients)
{
    // What the queue grid shows: the recipients and the message's own Subject.
    QByteArray subject = RawMessage::headerValue(message, "Subject");
    // A header may carry raw 8-bit bytes. Bytes that are not valid UTF-8 are taken as Latin-1,
    // where each byte is a character, so the conversion cannot fail: a lone E9 becomes C3 A9.
    if (!QUtf8StringView(subject).isValidUtf8())
        subject = QString::fromLatin1(subject).toUtf8();
    const QString shownTo = recipients.join(u", "_s);
    const qint64 id = FDMsgMemTable.append(static_cast<qint32>(MsgKind::RawEmail), 0,
                                           rawMailField(RawMail{sender, recipients, message}),
                                           utf8Prefix(shownTo, AdresatSize), utf8Prefix(subject, TematSize), {});
    appended(id, MsgKind::RawEmail, shownTo);
    return id;
}

qint64 TMessageProvider::appendMail(const QString &AText, const QString &AAdresat, const QString &ATemat,
                                    const QStringList &attachments, const QString &account)
{
    // The kind is derived from the list, so a row of kind EmailWithAttachments is made here only
    // with at least one attachment.
    const MsgKind kind = attachments.isEmpty() ? MsgKind::Email : MsgKind::EmailWithAttachments;
    const qint64 id =
        FDMsgMemTable.append(static_cast<qint32>(kind), 0, compactUtf8(AText), utf8Prefix(AAdresat, AdresatSize),
                             utf8Prefix(ATemat, TematSize), attachmentField(attachments), account.toUtf8());
    appended(id, kind, AAdresat);
    return id;
}

qint64 TMessageProvider::appendMailWithCopies(const QString &AText, const QString &AAdresat, const QString &ATemat,
                                              const CopiedAttachments &copies, const QString &account)
{
    // With no copied files the message is queued as a plain e-mail, keeping the named account.
    if (copies.files.isEmpty())
        return appendMail(AText, AAdresat, ATemat, QStringList(), account);
    const qint64 id = FDMsgMemTable.append(static_cast<qint32>(MsgKind::EmailWithAttachments), 0, compactUtf8(AText),
                                           utf8Prefix(AAdresat, AdresatSize), utf8Prefix(ATemat, TematSize),
                                           copiedAttachmentField(copies), account.toUtf8());
    appended(id, MsgKind::EmailWithAttachments, AAdresat);
    return id;
}

void TMessageProvider::appended(qint64 id, MsgKind kind, const QString &recipient)
{
    TrayCntrlr.ShowInserMsgBaloon(recipient);
    m_missing.noteWaiting(id, kind);
}

// Looks over rows already in the queue, which were appended in an earlier run or under other
// settings and so were not checked against the present ones.
void TMessageProvider::noteWaitingWithoutChannel()
{
    for (const QueueRow &row : FDMsgMemTable.rows())
        m_missing.noteWaiting(row.id, MsgKind(row.typ));
}

void TMessageProvider::DeleteCurrentMsg(bool AConfirm)
{
    // With no row selected, as in an empty queue, nothing is asked or told.
    if (FDMsgMemTable.eof())
        return;
    // Bind the deletion to the row selected now: the cursor may move while the question is open.
    const qint64 id = FDMsgMemTable.current()->id;
    const auto tellBeingSent = [this, id] { m_prompter.inform(ProgramTitle, refusalText(QueueChange::BeingSent, id)); };
    // Told before asking: a question whose "yes" could not be followed would only mislead.
    if (id == m_cycle.sendingId())
        return tellBeingSent();
    if (AConfirm && !m_prompter.askYesNo(u"Confirm"_s, tr("Czy usunąć wiadomość?"), IPrompter::Icon::Question, false))
        return;
    // The check for a running send is made again inside deleteMessage(), because one may have
    // started while the question was open; the user then gets the same refusal.
    if (deleteMessage(id) == QueueChange::BeingSent)
        tellBeingSent(); // NotQueued: it went while the question was open
}

// Works on the row under the cursor, so the caller must place the cursor first, as deleteMessage()
// does.
void TMessageProvider::DeleteMsg()
{
    FDMsgMemTable.deleteCurrent();
    m_store.sync();
}

MessageInfo TMessageProvider::messageInfo(qint64 id) const
{
    // The tracker takes the account from logged attempts. Only a message still queued and without
    // one gets the planned account; for one that has left the queue, the steps below are skipped.
    MessageInfo info = m_tracker.messageInfo(id, m_cycle.sendingId());
    if (const int index = FDMsgMemTable.indexOfId(id); index >= 0) {
        if (info.account.isEmpty())
            info.account = m_channels.plannedAccount(FDMsgMemTable.row(index));
        info.noChannel = m_missing.reason(MsgKind(FDMsgMemTable.row(index).typ));
    }
    return info;
}

QueueChange TMessageProvider::deleteMessage(qint64 id)
{
    const int index = FDMsgMemTable.indexOfId(id);
    if (index < 0)
        return QueueChange::NotQueued;
    if (id == m_cycle.sendingId())
        return QueueChange::BeingSent;
    // Made before the cursor is moved, since deletion works only on the current row.
    const KeptCursor selection(FDMsgMemTable, id);
    FDMsgMemTable.setCursor(index);
    // A copy, not a reference: the row is gone from the table after DeleteMsg(), but the outcome
    // and the signal still need its fields.
    const QueueRow deleted = FDMsgMemTable.row(index);
    DeleteMsg();
    // Recorded only after the deletion went through. If DeleteMsg() throws, there is neither an
    // outcome nor a signal.
    m_tracker.recordOutcome(deleted, MessageOutcome::End::Deleted);
    Q_EMIT messageDeleted(id, deleted.owner);
    return QueueChange::Done;
}

void TMessageProvider::MsgMoveToLast()
{
    FDMsgMemTable.moveCurrentToLast();
    m_store.sync();
}

bool TMessageProvider::SendCurrentMsg()
{
    // No result from the cycle counts as not sent and gives false; otherwise deliveredOrThrow()
    // answers or throws. SendNow() does the same.
    const std::optional<AttemptResult> result = m_cycle.sendCurrent();
    return result && result->deliveredOrThrow();
}

bool TMessageProvider::SendNow()
{
    const std::optional<AttemptResult> result = m_cycle.sendNow();
    return result && result->deliveredOrThrow();
}

// The send cycle also calls this, through the callback given to it in the constructor.
void TMessageProvider::SetTimerWorking(bool Value)
{
    FTimerWorking = Value;
    TimerController.SetWorking(Value);
}

void TMessageProvider::stopForEnd()
{
    // The cycle is told first, so that the timer ends up stopped even if the cycle switches it
    // through its callback.
    m_cycle.stopForEnd();
    SetTimerWorking(false);
}

void TMessageProvider::reloadSettings()
{
    if (m_cycle.isSending()) {
        // Loading now would change the settings in the middle of a send. Several requests during
        // one send share this flag and lead to one reload.
        m_reloadPending = true;
        return;
    }
    // Cleared before the file is checked, so a request that meets an unreadable file is dropped,
    // not tried again after each send.
    m_reloadPending = false;
    if (!m_settings.reloadable())
        return;
    // The existing objects are refilled, not replaced, because the channels were handed
    // *MailConfig at construction.
    MailConfig->Load();
    PromoSMSConfig->Load();
    SerwerSMSConfig->Load();
    TimerController.LoadInterval();
    TrayCntrlr.LoadSettings();
    m_cycle.setRetryPolicy(RetryPolicy::read(settingsFilePath(m_dataFolder)));
    // New settings may hold the right password: the channels try again.
    m_cycle.resumeChannels();
    // Must come before the rows are looked over, so that they are judged under the new settings.
    m_missing.settingsChanged();
    noteWaitingWithoutChannel();
    (void)SaveSettings(); // a failure is reported; what was read is in use either way
    keepSettingsPrivate();
    Q_EMIT settingsReloaded();
}

// One secret that is set is enough to pass true. A new password or token setting must be added to
// this condition, or a file holding only that one would count as having none.
void TMessageProvider::keepSettingsPrivate()
{
    m_settings.keepPrivate(!MailConfig->SMTPPass().isEmpty() || !MailConfig->ExchangeProfilePass().isEmpty() ||
                           !MailConfig->OAuth2ClientSecret().isEmpty() || !MailConfig->OAuth2RefreshToken().isEmpty() ||
                           !PromoSMSConfig->Password().isEmpty() || !SerwerSMSConfig->Password().isEmpty());
}

bool TMessageProvider::ShowAtStartup()
{
    // Both channels must be off for the message and for true. With only one off the result is
    // false, and the look over the queue below still runs.
    const bool show = MailConfig->MailChannel() == mailNONE && MailConfig->SMSChannel() == smsNONE;
    if (show)
        m_prompter.inform(ProgramTitle, tr("Parametry e-mail oraz SMS nie są skonfigurowane.") + u'\r' +
                                            tr("Należy uruchomić chociaż jeden kanał wysyłki."));
    noteWaitingWithoutChannel();
    return show;
}

// Neither this nor the filters below catch anything, so a failure of the log reaches the caller.
void TMessageProvider::ClearLog()
{
    logObject(Logger).ClearLOG();
}

void TMessageProvider::FilterEmail()
{
    logObject(Logger).FilterLOG(fltEmail);
}

void TMessageProvider::FilterSMS()
{
    logObject(Logger).FilterLOG(fltSMS);
}

void TMessageProvider::FilterErrors()
{
    logObject(Logger).FilterLOG(fltErr);
}

void TMessageProvider::FilterClear()
{
    logObject(Logger).FilterLOG(fltNone);
}

LogTableModel *TMessageProvider::GetLOGDataSource()
{
    return logObject(Logger).DataSrc();
}
