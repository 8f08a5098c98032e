#include "queue/MessageProvider.h"

#include "channels/RawMessage.h"
#include "channels/SMSSender.h"
#include "channels/SMTPTransfer.h"
#include "config/ConfigError.h"
#include "config/IniFile.h"
#include "log/Logger.h"
#include "queue/Prompter.h"
#include "queue/QueueError.h"

#include <QDebug>
#include <QScopeGuard>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {
const QString ProgramTitle = u"Parcelwick II"_s;
constexpr int DefaultKeepFinishedDays = 30;
constexpr std::chrono::hours PruneEvery{24};

QDateTime fromMs(qint64 ms)
{
    return ms > 0 ? QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC) : QDateTime();
}

// What the rest of the program is told of a failed attempt: the text of its log row, cut as the
// log cuts it; an error that no channel handled, as it is.
QString failureText(const AttemptResult &result)
{
    return result.escaped ? result.text : boundedLogText(result.text);
}
} // namespace

TMessageProvider::TMessageProvider(const QString &dataFolder, IPrompter &prompter, IBalloonSink *ATrayIcon,
                                   QObject *parent)
    : QObject(parent)
    , Logger(std::make_shared<TLogger>(dataFolder))
    , MailConfig(std::make_unique<TMailConfig>(settingsFilePath(dataFolder)))
    , PromoSMSConfig(std::make_unique<TPromoSMSConfig>(settingsFilePath(dataFolder)))
    , SerwerSMSConfig(std::make_unique<TSerwerSMSConfig>(settingsFilePath(dataFolder)))
    , m_dataFolder(dataFolder)
    , m_prompter(prompter)
    , TrayCntrlr(ATrayIcon, settingsFilePath(dataFolder))
    , TimerController(settingsFilePath(dataFolder))
    , m_store(dataFolder)
    , FMsgDataSource(FDMsgMemTable)
    , m_retry(RetryPolicy::read(settingsFilePath(dataFolder)))
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    TimerController.OnTimer = [this] { SendTimerTick(); };
    CreateMsgFields();
    LoadMsgTable();
    FDMsgMemTable.setChangeSink(&m_store);
    m_store.setLostRowsHandler([this](const QList<qint64> &ids) {
        for (const qint64 id : ids)
            FDMsgMemTable.forget(id);
    });
    connect(&m_store, &QueueStore::problem, this,
            [](const QString &text) { qWarning().noquote() << "Parcelwick:" << text; });
    pruneFinished();
    m_pruneTimer.setInterval(PruneEvery);
    connect(&m_pruneTimer, &QTimer::timeout, this, &TMessageProvider::pruneFinished);
    m_pruneTimer.start();
    // A reload asked for during a send waits until the send has returned.
    connect(
        this, &TMessageProvider::sendingChanged, this,
        [this](bool sending) {
            if (!sending && !m_sending && m_reloadPending)
                reloadSettings();
        },
        Qt::QueuedConnection);
    SetTimerWorking(true);
    // What the settings objects above found, for the start-up to tell once it can.
    m_startSettingsProblem = IniFile(settingsFilePath(dataFolder)).problem();
}

TMessageProvider::~TMessageProvider()
{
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
}

void TMessageProvider::SaveMsgTable()
{
    if (m_store.needsFold())
        m_store.fold(FDMsgMemTable);
}

bool TMessageProvider::settingsFileUsable()
{
    const QString problem = IniFile(settingsFilePath(m_dataFolder)).problem();
    if (problem.isEmpty()) {
        m_settingsProblemTold.clear();
        return true;
    }
    tellSettingsProblem(problem, u"no message is sent and nothing is saved until it is put right"_s, false);
    return false;
}

void TMessageProvider::tellSettingsProblem(const QString &problem, const QString &consequence, bool always)
{
    if (!always && problem == m_settingsProblemTold)
        return;
    m_settingsProblemTold = problem;
    m_prompter.reportError(u"Parcelwick"_s, problem + u": "_s + consequence);
}

void TMessageProvider::reportSettingsAtStart()
{
    if (!m_startSettingsProblem.isEmpty())
        tellSettingsProblem(m_startSettingsProblem,
                            u"Parcelwick runs with the default settings and saves nothing there; once it is put "
                            "right, SIGHUP reads it"_s,
                            true);
}

bool TMessageProvider::SaveSettings()
{
    // Not a failure of the save: what stands there is left alone, and that was told.
    if (!settingsFileUsable())
        return true;
    bool saved = true;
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

qint64 TMessageProvider::AppendMsg(MsgKind AKind, int AStatus, const QString &AText, const QString &AAdresat,
                                   const QString &ATemat, const QString &AAttach)
{
    const qint64 id =
        FDMsgMemTable.append(static_cast<qint32>(AKind), AStatus, compactUtf8(AText), utf8Prefix(AAdresat, AdresatSize),
                             utf8Prefix(ATemat, TematSize), utf8Prefix(AAttach, AttachmentsSize));
    TrayCntrlr.ShowInserMsgBaloon(AAdresat);
    return id;
}

qint64 TMessageProvider::appendRawMail(const QByteArray &message, const QString &sender, const QStringList &recipients)
{
    // What the queue grid shows: the recipients and the message's own Subject.
    QByteArray subject = RawMessage::headerValue(message, "Subject");
    if (!QUtf8StringView(subject).isValidUtf8())
        subject = QString::fromLatin1(subject).toUtf8();
    const QString shownTo = recipients.join(u", "_s);
    const qint64 id = FDMsgMemTable.append(static_cast<qint32>(MsgKind::RawEmail), 0,
                                           rawMailField(RawMail{sender, recipients, message}),
                                           utf8Prefix(shownTo, AdresatSize), utf8Prefix(subject, TematSize), {});
    TrayCntrlr.ShowInserMsgBaloon(shownTo);
    return id;
}

qint64 TMessageProvider::appendMail(const QString &AText, const QString &AAdresat, const QString &ATemat,
                                    const QStringList &attachments)
{
    const MsgKind kind = attachments.isEmpty() ? MsgKind::Email : MsgKind::EmailWithAttachments;
    const qint64 id =
        FDMsgMemTable.append(static_cast<qint32>(kind), 0, compactUtf8(AText), utf8Prefix(AAdresat, AdresatSize),
                             utf8Prefix(ATemat, TematSize), attachmentField(attachments));
    TrayCntrlr.ShowInserMsgBaloon(AAdresat);
    return id;
}

void TMessageProvider::DeleteCurrentMsg(bool AConfirm)
{
    if (FDMsgMemTable.eof())
        return;
    // Bind the deletion to the row selected now: the cursor may move while the question is open.
    const qint64 id = FDMsgMemTable.current()->id;
    const auto tellBeingSent = [this, id] { m_prompter.inform(ProgramTitle, refusalText(QueueChange::BeingSent, id)); };
    // Told before asking: a question whose "yes" could not be followed would only mislead.
    if (id == m_sendingId)
        return tellBeingSent();
    if (AConfirm && !m_prompter.askYesNo(u"Confirm"_s, u"Czy usunąć wiadomość?"_s, IPrompter::Icon::Question, false))
        return;
    if (deleteMessage(id) == QueueChange::BeingSent)
        tellBeingSent(); // NotQueued: it went while the question was open
}

void TMessageProvider::DeleteMsg()
{
    FDMsgMemTable.deleteCurrent();
    m_store.sync();
}

void TMessageProvider::MsgMoveToLast()
{
    FDMsgMemTable.moveCurrentToLast();
    m_store.sync();
}

std::unique_ptr<Channel> TMessageProvider::openChannel(const QueuedMessage &message)
{
    LogEcho echo;
    if (m_consoleLog)
        echo = [recipient = message.adresat](const LogEntry &entry) {
            printConsoleText(consoleLogLine(entry, recipient));
        };
    const LogContext log(std::move(echo), message.id);
    if (isEmail(message.kind) && MailConfig->MailChannel() == mailSMTP)
        return std::make_unique<TSMTPTransfer>(m_dataFolder, m_timeouts.smtp, log);
    if (message.kind == MsgKind::Sms && MailConfig->SMSChannel() == smsPromo)
        return std::make_unique<TPromoSMS>(m_dataFolder, m_timeouts.http, log);
    if (message.kind == MsgKind::Sms && MailConfig->SMSChannel() == smsSerwer)
        return std::make_unique<TSerwerSMS>(m_dataFolder, m_timeouts.http, log);
    return nullptr;
}

AttemptResult TMessageProvider::attempt(const QueuedMessage &message)
{
    // message is a copy: the queue may change while the channel waits for its peer.
    m_sending = true;
    m_sendingId = message.id;
    Q_EMIT sendingChanged(true);
    const auto done = qScopeGuard([this] {
        m_sending = false;
        m_sendingId = 0;
        Q_EMIT sendingChanged(false);
    });
    AttemptResult result;
    std::unique_ptr<Channel> channel;
    try {
        channel = openChannel(message);
        if (!channel) {
            // No channel for this kind of message: it fails without a log row.
            result.text = u"no channel is configured for this kind of message"_s;
            return result;
        }
        result = channel->deliver(message);
    } catch (...) {
        // The channel could not be made (its log cannot be opened), or broke its word not to throw.
        result.escape(std::current_exception());
    }
    if (channel)
        saveSettingsOf(*channel, result);
    return result;
}

void TMessageProvider::saveSettingsOf(Channel &channel, AttemptResult &result)
{
    // What a sender read may need writing back (a password stored in plain text gets its
    // protected form); a failure is reported and changes nothing about the send.
    if (!settingsFileUsable())
        return;
    try {
        channel.saveSettings();
    } catch (const ConfigError &e) {
        m_prompter.reportError(u"Application Error"_s, e.text());
    } catch (...) {
        if (!result.escaped)
            result.escape(std::current_exception());
    }
}

std::optional<AttemptResult> TMessageProvider::sendCurrent()
{
    if (m_sending || !diskCaughtUp() || !settingsFileUsable())
        return std::nullopt;
    const QueueRow *current = FDMsgMemTable.current();
    if (FDMsgMemTable.eof() || !current)
        return std::nullopt;
    return attempt(queuedMessage(*current));
}

bool TMessageProvider::SendCurrentMsg()
{
    const std::optional<AttemptResult> result = sendCurrent();
    return result && result->deliveredOrThrow();
}

bool TMessageProvider::SendNow()
{
    const QueueRow *current = FDMsgMemTable.current();
    if (m_sending || FDMsgMemTable.eof() || !current)
        return false;
    const qint64 id = current->id;
    const qint32 status = current->status;
    // Sending a held message at once is the user's word that it should go: it is released.
    if (current->held)
        (void)releaseMessage(id); // nothing is being sent, so it is released
    const std::optional<AttemptResult> result = sendCurrent();
    // A send that did not start (the disk lags behind) is no attempt.
    if (result && !result->delivered)
        Q_EMIT attemptFailed(id, status, failureText(*result));
    return result && result->deliveredOrThrow();
}

bool TMessageProvider::diskCaughtUp()
{
    // A delivered row whose removal the disk did not take, or a journal no longer trusted: no
    // send starts until the disk holds what the queue holds, so nothing can go out twice.
    // Everything waiting is also flushed, so a row is never sent before its caller has heard
    // that it is stored.
    try {
        if (m_store.behind())
            m_store.catchUp();
        m_store.sync();
    } catch (const QueueFileError &e) {
        reportDiskProblem(e.text());
        return false;
    }
    if (m_diskProblemShown)
        printConsoleLine(ProgramTitle, u"The queue is written again; sending goes on."_s);
    m_diskProblemShown = false;
    return true;
}

void TMessageProvider::SendTimerTick()
{
    // A sender reads the settings file afresh: one that cannot be read would send with the
    // defaults, so nothing is sent until it can.
    if (m_sending || !diskCaughtUp() || FDMsgMemTable.eof() || !settingsFileUsable())
        return;
    int due = -1;
    try {
        due = nextDueRow();
    } catch (const QueueFileError &e) {
        reportDiskProblem(e.text());
        return;
    }
    if (due < 0)
        return; // nothing is due yet; the timer goes on
    FDMsgMemTable.setCursor(due);
    SetTimerWorking(false);
    const qint64 id = FDMsgMemTable.current()->id;
    const qint32 typ = FDMsgMemTable.current()->typ;
    m_failureAnnounced = -1;
    const AttemptResult result = attempt(queuedMessage(*FDMsgMemTable.current()));
    std::optional<QString> error; // what no channel handled, or applying the outcome failed with
    if (result.escaped) {
        error = result.text;
        if (result.delivered) {
            // A message that went out leaves the queue even when its log row could not be
            // written: sending it again would send it twice.
            applyOutcome(id, result);
        } else if (!m_prompter.interactive() && !m_ending) {
            // Nobody can resume a pause: the attempt counts as failed, so one dead gateway does
            // not hold up every message behind it, and the log says why.
            logEscapedError(id, typ, result.text);
            try {
                applyOutcome(id, result);
            } catch (const std::exception &move) {
                reportSendError(errorText(move));
            }
        } else if (const int index = FDMsgMemTable.indexOfId(id); index >= 0) {
            // Paused with the row where it was: the attempt failed all the same.
            Q_EMIT attemptFailed(id, FDMsgMemTable.row(index).status, result.text);
        }
    } else {
        try {
            applyOutcome(id, result);
            Q_EMIT roundDone(id, result.delivered);
        } catch (const std::exception &e) {
            error = errorText(e);
            if (result.delivered) {
                applyOutcome(id, result);
            } else if (const int index = FDMsgMemTable.indexOfId(id); index >= 0 && m_failureAnnounced != id) {
                // The failed attempt is logged and its row moved with the counter raised; only
                // writing that to the disk failed (the store tries again). Counting it once more
                // would raise the counter twice for one attempt.
                Q_EMIT attemptFailed(id, FDMsgMemTable.row(index).status, failureText(result));
            }
        }
    }
    if (error) {
        reportSendError(*error);
        if (m_ending)
            return;
        // Paused until the user resumes it; with nobody to resume it, sending goes on by itself.
        if (m_prompter.interactive()) {
            Q_EMIT sendingPausedByError();
            return;
        }
    }
    if (!m_ending)
        SetTimerWorking(true);
}

void TMessageProvider::logEscapedError(qint64 id, qint32 typ, const QString &text)
{
    try {
        logObject().insertAttemptLog(id, typ == int(MsgKind::Sms) ? 1 : 0, text, statERR);
    } catch (const std::exception &) {
        // the log is what failed; the error is reported anyway
    }
}

void TMessageProvider::applyOutcome(qint64 id, const AttemptResult &result)
{
    const int index = FDMsgMemTable.indexOfId(id);
    if (index < 0)
        return; // deleted while it was being sent
    const QueueRow *current = FDMsgMemTable.current();
    const qint64 selected = current && current->id != id ? current->id : -1;
    FDMsgMemTable.setCursor(index);
    const auto keepSelection = qScopeGuard([&] {
        if (selected >= 0) {
            if (const int again = FDMsgMemTable.indexOfId(selected); again >= 0)
                FDMsgMemTable.setCursor(again);
        }
    });
    if (result.delivered) {
        // The row leaves the queue first: nothing may stand between a delivery and the removal
        // that keeps it from going out twice. A crash before the outcome is kept leaves the
        // message unknown, never sent again.
        const QueueRow delivered = FDMsgMemTable.row(index);
        removeDelivered(id);
        recordOutcome(delivered, MessageOutcome::End::Delivered);
        Q_EMIT messageDelivered(id);
    } else {
        const QString error = failureText(result);
        const qint32 typ = FDMsgMemTable.row(index).typ;
        FDMsgMemTable.moveCurrentToLast(m_clock(), result.failureKind == ChannelError::Kind::Permanent);
        m_store.sync();
        const int moved = FDMsgMemTable.indexOfId(id);
        if (moved < 0)
            return;
        // Copies: a message box below serves events, and a call may change the queue meanwhile.
        const qint32 attempts = FDMsgMemTable.row(moved).status;
        const qint32 permanentFailures = FDMsgMemTable.row(moved).permanentFailures;
        m_failureAnnounced = id;
        Q_EMIT attemptFailed(id, attempts, error);
        if (result.failureKind == ChannelError::Kind::LoginRefused ||
            result.failureKind == ChannelError::Kind::AccountUnusable)
            pauseChannel(typ, error, result.failureKind);
        if (m_retry.holdAfterPermanent > 0 && permanentFailures >= m_retry.holdAfterPermanent)
            holdMessage(id, error); // false when the row went meanwhile
    }
}

int TMessageProvider::nextDueRow()
{
    const qint64 now = m_clock();
    if (m_retry.expireAfterDays > 0) {
        QList<qint64> expired;
        for (const QueueRow &row : FDMsgMemTable.rows()) {
            if (!row.held && m_retry.hasExpired(row, now))
                expired.append(row.id);
        }
        for (const qint64 id : expired)
            holdMessage(id, u"queued more than %1 days ago"_s.arg(m_retry.expireAfterDays));
    }
    const qint64 interval = TimerController.interval();
    const auto due = [&](const QueueRow &row) { return !channelPaused(row.typ) && m_retry.isDue(row, now, interval); };
    if (const QueueRow *current = FDMsgMemTable.current(); current && due(*current))
        return FDMsgMemTable.cursor();
    for (int i = 0; i < FDMsgMemTable.rowCount(); ++i) {
        if (due(FDMsgMemTable.row(i)))
            return i;
    }
    return -1;
}

bool TMessageProvider::channelPaused(qint32 typ) const
{
    return typ == int(MsgKind::Sms) ? m_smsPaused : m_mailPaused;
}

void TMessageProvider::pauseChannel(qint32 typ, const QString &error, ChannelError::Kind kind)
{
    const bool sms = typ == int(MsgKind::Sms);
    bool &paused = sms ? m_smsPaused : m_mailPaused;
    if (paused)
        return;
    paused = true;
    // Told once: every message would meet the same refusal, and trying again would only look
    // like guessing passwords to the server.
    QString text;
    if (sms)
        text = u"The SMS gateway refused the account: %1. No SMS is sent until the settings change or sending is "
               u"resumed; e-mail goes on."_s;
    else if (kind == ChannelError::Kind::LoginRefused)
        text = u"The SMTP server refused the login: %1. No e-mail is sent until the settings change or sending is "
               u"resumed; SMS go on."_s;
    else
        text = u"%1. No e-mail is sent until the settings change or sending is resumed; SMS go on."_s;
    reportSendError(text.arg(error));
}

void TMessageProvider::resumeChannels()
{
    m_mailPaused = false;
    m_smsPaused = false;
}

bool TMessageProvider::holdMessage(qint64 id, const QString &reason)
{
    const int index = FDMsgMemTable.indexOfId(id);
    if (index < 0)
        return false;
    RowState state = rowState(FDMsgMemTable.row(index));
    state.held = true;
    // One printable line: it is shown in the window and kept in an attribute of the queue file.
    QString line = printable(reason).simplified();
    state.holdReason = utf8Prefix(line, 512);
    FDMsgMemTable.updateRow(id, state);
    m_store.sync();
    Q_EMIT messageHeld(id, QString::fromUtf8(state.holdReason));
    return true;
}

QueueChange TMessageProvider::releaseMessage(qint64 id)
{
    const int index = FDMsgMemTable.indexOfId(id);
    if (index < 0)
        return QueueChange::NotQueued;
    if (id == m_sendingId)
        return QueueChange::BeingSent;
    if (!FDMsgMemTable.row(index).held)
        return QueueChange::NotHeld;
    RowState state = rowState(FDMsgMemTable.row(index));
    state.held = false;
    state.holdReason.clear();
    state.permanentFailures = 0;
    FDMsgMemTable.updateRow(id, state);
    m_store.sync();
    return QueueChange::Done;
}

QueueChange TMessageProvider::deleteMessage(qint64 id)
{
    const int index = FDMsgMemTable.indexOfId(id);
    if (index < 0)
        return QueueChange::NotQueued;
    if (id == m_sendingId)
        return QueueChange::BeingSent;
    const QueueRow *current = FDMsgMemTable.current();
    const qint64 selected = current && current->id != id ? current->id : -1;
    FDMsgMemTable.setCursor(index);
    const QueueRow deleted = FDMsgMemTable.row(index);
    const auto keepSelection = qScopeGuard([&] {
        if (const int again = FDMsgMemTable.indexOfId(selected); selected >= 0 && again >= 0)
            FDMsgMemTable.setCursor(again);
    });
    DeleteMsg();
    recordOutcome(deleted, MessageOutcome::End::Deleted);
    Q_EMIT messageDeleted(id);
    return QueueChange::Done;
}

void TMessageProvider::recordOutcome(const QueueRow &row, MessageOutcome::End end)
{
    MessageOutcome outcome;
    outcome.messageId = row.id;
    outcome.end = end;
    outcome.typ = row.typ;
    outcome.recipient = QString::fromUtf8(row.adresat);
    outcome.subject = QString::fromUtf8(row.temat);
    outcome.attempts = row.status;
    outcome.queuedAt = fromMs(row.queuedAt);
    outcome.finishedAt = QDateTime::currentDateTimeUtc();
    try {
        const MessageHistory &history = logObject().history();
        for (const LoggedAttempt &attempt : history.attempts(row.id)) {
            outcome.lastAttemptAt = attempt.at;
            if (attempt.status == statERR)
                outcome.lastError = attempt.text;
            else if (end == MessageOutcome::End::Delivered)
                outcome.logId = attempt.logId;
        }
        history.recordOutcome(outcome);
    } catch (const std::exception &e) {
        // The queue's own promise does not depend on this record; it is only what GetMessage says.
        qWarning().noquote() << "Parcelwick: the outcome of message" << row.id << "is not kept:" << errorText(e);
    }
}

MessageInfo TMessageProvider::messageInfo(qint64 id) const
{
    MessageInfo info;
    info.id = id;
    const MessageHistory &history = logObject().history();
    if (const int index = FDMsgMemTable.indexOfId(id); index >= 0) {
        const QueueRow &row = FDMsgMemTable.row(index);
        info.state = id == m_sendingId ? MessageInfo::State::Sending
                     : row.held        ? MessageInfo::State::Held
                                       : MessageInfo::State::Queued;
        info.holdReason = QString::fromUtf8(row.holdReason);
        info.typ = row.typ;
        info.recipient = QString::fromUtf8(row.adresat);
        info.subject = QString::fromUtf8(row.temat);
        info.attempts = row.status;
        info.queuedAt = fromMs(row.queuedAt);
        for (const LoggedAttempt &attempt : history.attempts(id)) {
            info.logIds.append(attempt.logId);
            info.lastAttemptAt = attempt.at;
            if (attempt.status == statERR)
                info.lastError = attempt.text;
        }
        return info;
    }
    const std::optional<MessageOutcome> outcome = history.outcome(id);
    if (!outcome)
        return info;
    info.state =
        outcome->end == MessageOutcome::End::Delivered ? MessageInfo::State::Delivered : MessageInfo::State::Deleted;
    info.typ = outcome->typ;
    info.recipient = outcome->recipient;
    info.subject = outcome->subject;
    info.attempts = outcome->attempts;
    info.lastError = outcome->lastError;
    info.queuedAt = outcome->queuedAt;
    info.lastAttemptAt = outcome->lastAttemptAt;
    info.finishedAt = outcome->finishedAt;
    for (const LoggedAttempt &attempt : history.attempts(id))
        info.logIds.append(attempt.logId);
    return info;
}

void TMessageProvider::pruneFinished()
{
    const IniFile ini(settingsFilePath(m_dataFolder));
    int days = ini.readInteger(u"MainTimer", u"KeepFinishedDays", DefaultKeepFinishedDays);
    if (days < 0)
        days = DefaultKeepFinishedDays;
    if (days == 0)
        return;
    try {
        logObject().history().pruneOutcomes(QDateTime::currentDateTimeUtc().addDays(-days));
    } catch (const std::exception &e) {
        qWarning().noquote() << "Parcelwick: old message outcomes cannot be pruned:" << errorText(e);
    }
}

void TMessageProvider::removeDelivered(qint64 id)
{
    try {
        DeleteMsg();
    } catch (const QueueFileError &e) {
        // The row leaves the queue whatever the disk does: handed to a sender again, it would go
        // out twice. Its removal is written once the disk takes it; sending waits until then.
        if (FDMsgMemTable.indexOfId(id) >= 0) {
            FDMsgMemTable.forget(id);
            m_store.noteUnrecordedDelete(id);
        }
        reportDiskProblem(e.text());
    }
}

void TMessageProvider::reportDiskProblem(const QString &text)
{
    // Told once, not at every tick that finds the disk still refusing.
    if (!m_diskProblemShown)
        reportSendError(text + u". Sending is paused until the queue can be written."_s);
    m_diskProblemShown = true;
}

void TMessageProvider::reportSendError(const QString &text)
{
    m_prompter.reportError(ProgramTitle, boundedLogText(text));
}

void TMessageProvider::SetTimerWorking(bool Value)
{
    FTimerWorking = Value;
    TimerController.SetWorking(Value);
}

void TMessageProvider::stopForEnd()
{
    m_ending = true;
    SetTimerWorking(false);
}

void TMessageProvider::reloadSettings()
{
    if (m_sending) {
        m_reloadPending = true;
        return;
    }
    m_reloadPending = false;
    // A settings file that cannot be read would turn every setting to its default.
    if (const QString problem = IniFile(settingsFilePath(m_dataFolder)).problem(); !problem.isEmpty()) {
        tellSettingsProblem(problem,
                            u"the settings in use are kept; no message is sent and nothing is saved until it "
                            "is put right"_s,
                            true);
        return;
    }
    MailConfig->Load();
    PromoSMSConfig->Load();
    SerwerSMSConfig->Load();
    TimerController.LoadInterval();
    TrayCntrlr.LoadSettings();
    m_retry = RetryPolicy::read(settingsFilePath(m_dataFolder));
    // New settings may hold the right password: the channels try again.
    resumeChannels();
    (void)SaveSettings(); // a failure is reported; what was read is in use either way
    keepSettingsPrivate();
    Q_EMIT settingsReloaded();
}

void TMessageProvider::keepSettingsPrivate()
{
    const bool holdsPassword = !MailConfig->SMTPPass().isEmpty() || !MailConfig->ExchangeProfilePass().isEmpty() ||
                               !MailConfig->OAuth2ClientSecret().isEmpty() ||
                               !MailConfig->OAuth2RefreshToken().isEmpty() || !PromoSMSConfig->Password().isEmpty() ||
                               !SerwerSMSConfig->Password().isEmpty();
    if (!holdsPassword)
        return;
    const SettingsAccess access = narrowSettingsAccess(settingsFilePath(m_dataFolder));
    switch (access.outcome) {
    case SettingsAccess::Outcome::Private:
        return;
    case SettingsAccess::Outcome::Narrowed:
        // Narrowed, it is private at the next look: one notice per time it was found readable.
        m_prompter.inform(u"Parcelwick"_s, u"%1 could be read by other users while it holds a password; it is now "
                                           "readable by its owner only (0600)"_s.arg(access.path));
        return;
    case SettingsAccess::Outcome::ReadableByOthers:
        if (m_settingsAccessWarned == access.stamp)
            return;
        m_settingsAccessWarned = access.stamp;
        m_prompter.reportError(u"Parcelwick"_s,
                               u"%1 can be read by other users while it holds a password, and this program cannot "
                               "change that (the file is not its own): make it readable by its owner only "
                               "(chmod 600)"_s.arg(access.path));
        return;
    }
}

bool TMessageProvider::ShowAtStartup()
{
    const bool show = MailConfig->MailChannel() == mailNONE && MailConfig->SMSChannel() == smsNONE;
    if (show)
        m_prompter.inform(ProgramTitle, u"Parametry e-mail oraz SMS nie są skonfigurowane.\rNależy uruchomić chociaż "
                                        u"jeden kanał wysyłki."_s);
    return show;
}

void TMessageProvider::whenStored(std::function<void(const QString &)> done)
{
    m_store.requestSync(std::move(done));
}

TLogger &TMessageProvider::logObject()
{
    // The provider made the object behind its reference itself.
    return static_cast<TLogger &>(*Logger);
}

const TLogger &TMessageProvider::logObject() const
{
    return static_cast<const TLogger &>(*Logger);
}

void TMessageProvider::ClearLog()
{
    logObject().ClearLOG();
}

void TMessageProvider::FilterEmail()
{
    logObject().FilterLOG(fltEmail);
}

void TMessageProvider::FilterSMS()
{
    logObject().FilterLOG(fltSMS);
}

void TMessageProvider::FilterErrors()
{
    logObject().FilterLOG(fltErr);
}

void TMessageProvider::FilterClear()
{
    logObject().FilterLOG(fltNone);
}

LogTableModel *TMessageProvider::GetLOGDataSource()
{
    return logObject().DataSrc();
}
