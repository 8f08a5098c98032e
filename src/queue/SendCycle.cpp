#include "queue/SendCycle.h"

#include "channels/DeliveryStop.h"
#include "channels/QueuedMessage.h"
#include "config/ConfigError.h"
#include "log/ISQLiteLogger.h"
#include "presentation/Prompter.h"
#include "queue/ChannelSource.h"
#include "queue/LogTextDisplay.h"
#include "queue/MessageTracker.h"
#include "queue/MissingChannels.h"
#include "queue/QueueError.h"
#include "queue/QueueStore.h"
#include "queue/QueueTable.h"
#include "queue/SettingsFileCheck.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QTimer>

using namespace parcelwick::channels;
using namespace parcelwick::config;
using namespace parcelwick::presentation;
using namespace parcelwick::core;
using namespace parcelwick::protocol;
using namespace parcelwick::log;

namespace parcelwick::queue {

using namespace Qt::StringLiterals;

namespace {
// Why a message is held after the program died twice while sending it.
const QString StoppedTwice = u"Parcelwick stopped twice while sending it; see the journal or a core dump"_s;

// The marks of row with those of the recipients outcomes finished with: delivered, or refused for
// good. Until somebody has the message a refusal is a failure of the whole message (retried and
// held as any other), not the end for that recipient, so none is added then. A recipient marked
// before keeps the mark it has.
QList<RecipientMark> marksWith(const QueueRow &row, const QList<RecipientOutcome> &outcomes)
{
    QList<RecipientMark> marks = row.recipientMarks;
    const auto deliveredNow = [](const RecipientOutcome &o) {
        return o.verdict == RecipientOutcome::Verdict::Delivered;
    };
    const auto deliveredBefore = [](const RecipientMark &m) { return m.delivered(); };
    if (std::none_of(outcomes.begin(), outcomes.end(), deliveredNow) &&
        std::none_of(marks.begin(), marks.end(), deliveredBefore))
        return marks;
    for (const RecipientOutcome &outcome : outcomes) {
        const bool delivered = outcome.verdict == RecipientOutcome::Verdict::Delivered;
        if (!delivered && outcome.verdict != RecipientOutcome::Verdict::RefusedForGood)
            continue;
        // One printable line each: the window shows them and the queue file keeps them in attributes.
        RecipientMark mark{utf8Prefix(printable(outcome.recipient).simplified(), 320), {}};
        if (std::any_of(marks.begin(), marks.end(), [&](const RecipientMark &m) {
                return QString::fromUtf8(m.address).compare(QString::fromUtf8(mark.address), Qt::CaseInsensitive) == 0;
            }))
            continue;
        if (!delivered)
            mark.refusal = utf8Prefix(printable(outcome.text).simplified(), 512);
        if (mark.refusal.isEmpty() && !delivered)
            mark.refusal = "refused";
        marks.append(std::move(mark));
    }
    return marks;
}

// What the rest of the program is told of a failed attempt: the text of its log row, cut as the
// log cuts it; an error that no channel handled, as it is.
QString failureText(const AttemptResult &result)
{
    return result.escaped ? result.text : boundedLogText(result.text);
}
} // namespace

SendCycle::SendCycle(QueueTable &table, QueueStore &store, ChannelSource &channels, MessageTracker &tracker,
                     IPrompter &prompter, SettingsFileCheck &settings, SendPacing pacing, QObject *parent)
    : QObject(parent)
    , m_table(table)
    , m_store(store)
    , m_channels(channels)
    , m_tracker(tracker)
    , m_prompter(prompter)
    , m_settings(settings)
    , m_pacing(std::move(pacing))
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    m_abandonTimer.setSingleShot(true);
    connect(&m_abandonTimer, &QTimer::timeout, this, [this] {
        if (!m_sending)
            return;
        m_abandoning = true;
        DeliveryStop::processWide().request();
    });
}

void SendCycle::abandonSendAfter(int graceMs)
{
    if (m_sending && !m_abandonTimer.isActive() && !m_abandoning)
        m_abandonTimer.start(graceMs);
}

void SendCycle::tick()
{
    // A sender reads the settings file afresh: one that cannot be read would send with the
    // defaults, so nothing is sent until it can.
    if (m_sending || !diskCaughtUp() || m_table.eof() || !m_settings.usable())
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
    m_table.setCursor(due);
    m_pacing.setTimerWorking(false);
    if (runRound() && !m_ending)
        m_pacing.setTimerWorking(true);
}

int SendCycle::flush(const std::function<bool(const QueueRow &)> &mayTake)
{
    const bool running = !m_flushing.isEmpty();
    int taken = 0;
    for (const QueueRow &row : m_table.rows()) {
        if (row.held || rowPaused(row) || !mayTake(row) || m_flushing.contains(row.id))
            continue;
        m_flushing.append(row.id);
        ++taken;
    }
    if (!running && !m_flushing.isEmpty())
        QTimer::singleShot(0, this, &SendCycle::flushStep);
    return taken;
}

void SendCycle::flushStep()
{
    if (m_ending) {
        m_flushing.clear();
        return;
    }
    if (m_sending) {
        // A send of the cycle or the window runs: the run goes on once it returned.
        QTimer::singleShot(100, this, &SendCycle::flushStep);
        return;
    }
    if (!diskCaughtUp() || !m_settings.usable()) {
        m_flushing.clear(); // told already; the cycle tries again by itself
        return;
    }
    while (!m_flushing.isEmpty()) {
        const qint64 id = m_flushing.takeFirst();
        const int index = m_table.indexOfId(id);
        if (index < 0 || m_table.row(index).held || rowPaused(m_table.row(index)))
            continue;
        m_table.setCursor(index);
        m_pacing.setTimerWorking(false);
        const bool goOn = runRound();
        if (!m_ending && goOn)
            m_pacing.setTimerWorking(true);
        if (!goOn)
            m_flushing.clear();
        break;
    }
    if (!m_flushing.isEmpty())
        QTimer::singleShot(0, this, &SendCycle::flushStep);
}

bool SendCycle::runRound()
{
    const qint64 id = m_table.current()->id;
    const qint32 typ = m_table.current()->typ;
    m_failureAnnounced = -1;
    const AttemptResult result = attempt(queuedMessage(*m_table.current(), m_dataFolder));
    if (result.abandoned)
        return false; // the program ends; the row stays where it is
    if (result.escaped) {
        if (result.delivered) {
            // A message that went out leaves the queue even when its log row could not be
            // written: sending it again would send it twice.
            applyOutcome(id, result);
        } else if (!m_prompter.interactive() && !m_ending) {
            // Nobody can resume a pause: the attempt counts as failed, so one dead gateway does
            // not hold up every message behind it, and the log says why.
            m_tracker.logEscapedError(id, typ, result.text);
            try {
                applyOutcome(id, result);
            } catch (const std::exception &move) {
                reportSendError(errorText(move));
            }
        } else if (const int index = m_table.indexOfId(id); index >= 0) {
            // Paused with the row where it was: the attempt failed all the same.
            Q_EMIT attemptFailed(id, m_table.row(index).status, result.text);
        }
        return goOnAfter(result.text);
    }
    try {
        applyOutcome(id, result);
        Q_EMIT roundDone(id, result.delivered);
        return true;
    } catch (const std::exception &e) {
        if (result.delivered) {
            applyOutcome(id, result);
        } else if (const int index = m_table.indexOfId(id); index >= 0 && m_failureAnnounced != id) {
            // The failed attempt is logged and its row moved with the counter raised; only
            // writing that to the disk failed (the store tries again). Counting it once more
            // would raise the counter twice for one attempt.
            Q_EMIT attemptFailed(id, m_table.row(index).status, failureText(result));
        }
        return goOnAfter(errorText(e));
    }
}

bool SendCycle::goOnAfter(const QString &error)
{
    reportSendError(error);
    if (m_ending)
        return false;
    // Paused until the user resumes it; with nobody to resume it, sending goes on by itself.
    if (m_prompter.interactive()) {
        Q_EMIT sendingPausedByError();
        return false;
    }
    return true;
}

std::optional<AttemptResult> SendCycle::sendCurrent()
{
    if (m_sending || !diskCaughtUp() || !m_settings.usable())
        return std::nullopt;
    const QueueRow *current = m_table.current();
    if (m_table.eof() || !current)
        return std::nullopt;
    return attempt(queuedMessage(*current, m_dataFolder));
}

std::optional<AttemptResult> SendCycle::sendNow()
{
    const QueueRow *current = m_table.current();
    if (m_sending || m_table.eof() || !current)
        return std::nullopt;
    const qint64 id = current->id;
    const qint32 status = current->status;
    // Sending a held message at once is the user's word that it should go: it is released.
    if (current->held)
        (void)release(id); // nothing is being sent, so it is released
    std::optional<AttemptResult> result = sendCurrent();
    // A send that did not start (the disk lags behind) is no attempt, nor one the end cut short.
    if (result && !result->delivered && !result->abandoned)
        Q_EMIT attemptFailed(id, status, failureText(*result));
    return result;
}

AttemptResult SendCycle::attempt(const QueuedMessage &message)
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
    const int index = m_table.indexOfId(message.id);
    m_marksAtStart = index < 0 ? 0 : m_table.row(index).recipientMarks.size();
    beginAttempt(message.id);
    try {
        channel = m_channels.openRoute(message, m_pausedAccounts);
        if (!channel) {
            // No channel for this kind of message: it fails without a log row, and waits.
            result.text = noChannelText(message.kind);
            keepRecipientProgress(message.id, result);
            return result;
        }
        channel->reportProgressTo(
            [this, id = message.id](const QList<RecipientOutcome> &soFar) { keepProgressDuringAttempt(id, soFar); });
        result = channel->deliver(message);
    } catch (...) {
        // The channel could not be made (its log cannot be opened), or broke its word not to throw.
        result.escape(std::current_exception());
    }
    // Waits go on as before for whatever runs after this attempt.
    m_abandonTimer.stop();
    if (std::exchange(m_abandoning, false)) {
        DeliveryStop::processWide().clear();
        result.abandoned = !result.delivered;
    }
    if (channel)
        saveSettingsOf(*channel, result);
    pauseAccounts(result.refusedAccounts);
    if (!result.delivered)
        keepRecipientProgress(message.id, result);
    return result;
}

void SendCycle::beginAttempt(qint64 id)
{
    const int index = m_table.indexOfId(id);
    if (index < 0)
        return;
    RowState state = rowState(m_table.row(index));
    ++state.unfinishedAttempts;
    try {
        // Written, not flushed: what the program wrote outlives its death; only the machine's
        // own crash could lose it, and that is not what this counts.
        m_table.updateRow(id, state);
    } catch (const QueueFileError &e) {
        // Only a guard against a message that kills the program: the attempt goes on.
        reportDiskProblem(e.text());
    }
}

void SendCycle::keepRecipientProgress(qint64 id, const AttemptResult &result)
{
    // Recipients that have the message, or were refused for good, are on disk before another
    // attempt can start: the next one goes to the waiting recipients alone.
    const int index = m_table.indexOfId(id);
    if (index < 0)
        return;
    RowState state = rowState(m_table.row(index));
    const QList<RecipientMark> marks = marksWith(m_table.row(index), result.recipients);
    const bool marked = marks.size() != state.recipientMarks.size();
    if (marked || state.unfinishedAttempts != 0) {
        state.recipientMarks = marks;
        state.unfinishedAttempts = 0; // the attempt has ended
        try {
            m_table.updateRow(id, state);
            if (marked)
                m_store.sync();
        } catch (const QueueFileError &e) {
            // The queue in memory has them: no attempt starts until the disk holds them too.
            reportDiskProblem(e.text());
        }
    }
    if (const int at = m_table.indexOfId(id); at >= 0)
        tellRefusals(m_table.row(at), m_marksAtStart, u"refused for good by the server"_s);
}

void SendCycle::keepProgressDuringAttempt(qint64 id, const QList<RecipientOutcome> &soFar)
{
    const int index = m_table.indexOfId(id);
    if (index < 0)
        return; // deleted meanwhile: nothing of it is sent again anyway
    RowState state = rowState(m_table.row(index));
    const QList<RecipientMark> marks = marksWith(m_table.row(index), soFar);
    if (marks.size() == state.recipientMarks.size())
        return;
    state.recipientMarks = marks;
    try {
        m_table.updateRow(id, state);
        m_store.sync();
    } catch (const QueueFileError &e) {
        reportDiskProblem(e.text());
        // Going on could send to them again after a crash: the attempt ends here.
        throw ChannelError(e.text());
    }
}

void SendCycle::tellRefusals(const QueueRow &row, qsizetype from, const QString &summary)
{
    FailedDelivery failed;
    for (qsizetype i = from; i < row.recipientMarks.size(); ++i) {
        if (row.recipientMarks[i].delivered())
            continue;
        failed.recipients.append(QString::fromUtf8(row.recipientMarks[i].address));
        failed.reasons.append(QString::fromUtf8(row.recipientMarks[i].refusal));
    }
    if (!m_failed || failed.recipients.isEmpty())
        return;
    failed.row = row;
    failed.summary = summary;
    m_failed(failed);
}

void SendCycle::saveSettingsOf(Channel &channel, AttemptResult &result)
{
    // What a sender read may need writing back (a password stored in plain text gets its
    // protected form); a failure is reported and changes nothing about the send.
    if (!m_settings.usable())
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

void SendCycle::applyOutcome(qint64 id, const AttemptResult &result)
{
    const int index = m_table.indexOfId(id);
    if (index < 0)
        return; // deleted while it was being sent
    const KeptCursor selection(m_table, id);
    m_table.setCursor(index);
    if (result.delivered) {
        // The row leaves the queue first: nothing may stand between a delivery and the removal
        // that keeps it from going out twice. A crash before the outcome is kept leaves the
        // message unknown, never sent again.
        QueueRow delivered = m_table.row(index);
        removeDelivered(id);
        // What the last attempt finished with is not written to the queue (the row has left it),
        // but kept with the outcome, and the sender hears of the recipients it refused.
        delivered.recipientMarks = marksWith(delivered, result.recipients);
        m_tracker.recordOutcome(delivered, MessageOutcome::End::Delivered);
        Q_EMIT messageDelivered(id, delivered.owner);
        tellRefusals(delivered, std::min(m_marksAtStart, delivered.recipientMarks.size()),
                     u"refused for good by the server"_s);
        return;
    }
    const QString error = failureText(result);
    const qint32 typ = m_table.row(index).typ;
    m_table.moveCurrentToLast(m_clock(), result.failureKind == ChannelError::Kind::Permanent);
    m_store.sync();
    const int moved = m_table.indexOfId(id);
    if (moved < 0)
        return;
    // Copies: a message box below serves events, and a call may change the queue meanwhile.
    const qint32 attempts = m_table.row(moved).status;
    const qint32 permanentFailures = m_table.row(moved).permanentFailures;
    m_failureAnnounced = id;
    Q_EMIT attemptFailed(id, attempts, error);
    // A route's refused accounts paused alone (attempt()); otherwise the channel pauses.
    if ((result.failureKind == ChannelError::Kind::LoginRefused ||
         result.failureKind == ChannelError::Kind::AccountUnusable) &&
        result.refusedAccounts.isEmpty())
        pauseChannel(typ, error, result.failureKind);
    if (m_retry.holdAfterPermanent > 0 && permanentFailures >= m_retry.holdAfterPermanent)
        holdFailed(id, error, &result, false); // nothing when the row went meanwhile
}

void SendCycle::holdFailed(qint64 id, const QString &reason, const AttemptResult *result, bool expired)
{
    if (!hold(id, reason) || !m_failed)
        return;
    const int index = m_table.indexOfId(id);
    if (index < 0)
        return;
    FailedDelivery failed;
    failed.row = m_table.row(index);
    // The notice is read by a person: the reason in the program's language, not as stored.
    failed.summary =
        expired ? reason : u"refused %1 times: %2"_s.arg(failed.row.permanentFailures).arg(displayLogText(reason));
    failed.expired = expired;
    for (const QString &recipient : waitingRecipients(failed.row)) {
        QString why = reason;
        for (const RecipientOutcome &outcome : result ? result->recipients : QList<RecipientOutcome>()) {
            if (outcome.recipient.compare(recipient, Qt::CaseInsensitive) == 0 && !outcome.text.isEmpty() &&
                outcome.verdict != RecipientOutcome::Verdict::Accepted &&
                outcome.verdict != RecipientOutcome::Verdict::Delivered)
                why = outcome.text;
        }
        failed.recipients.append(recipient);
        failed.reasons.append(why);
    }
    m_failed(failed);
}

void SendCycle::removeDelivered(qint64 id)
{
    try {
        m_table.deleteCurrent();
        m_store.sync();
    } catch (const QueueFileError &e) {
        // The row leaves the queue whatever the disk does: handed to a sender again, it would go
        // out twice. Its removal is written once the disk takes it; sending waits until then.
        if (m_table.indexOfId(id) >= 0) {
            m_table.forget(id);
            m_store.noteUnrecordedDelete(id);
        }
        reportDiskProblem(e.text());
    }
}

int SendCycle::nextDueRow()
{
    const qint64 now = m_clock();
    if (m_retry.expireAfterDays > 0) {
        QList<qint64> expired;
        for (const QueueRow &row : m_table.rows()) {
            if (!row.held && m_retry.hasExpired(row, now))
                expired.append(row.id);
        }
        for (const qint64 id : expired)
            holdFailed(id, u"queued more than %1 days ago"_s.arg(m_retry.expireAfterDays), nullptr, true);
    }
    const qint64 interval = m_pacing.intervalMs();
    const auto due = [&](const QueueRow &row) { return !rowPaused(row) && m_retry.isDue(row, now, interval); };
    if (const QueueRow *current = m_table.current(); current && due(*current))
        return m_table.cursor();
    for (int i = 0; i < m_table.rowCount(); ++i) {
        if (due(m_table.row(i)))
            return i;
    }
    return -1;
}

bool SendCycle::channelPaused(qint32 typ) const
{
    return typ == int(MsgKind::Sms) ? m_smsPaused : m_mailPaused;
}

bool SendCycle::rowPaused(const QueueRow &row) const
{
    return channelPaused(row.typ) || (!m_pausedAccounts.isEmpty() && !m_channels.routeOpen(row, m_pausedAccounts));
}

void SendCycle::pauseAccounts(const QList<RefusedAccount> &refused)
{
    for (const RefusedAccount &account : refused) {
        if (m_pausedAccounts.contains(account.account))
            continue;
        m_pausedAccounts.insert(account.account);
        // Told once, as a channel's pause is; the other accounts go on.
        const QString what =
            account.kind == ChannelError::Kind::LoginRefused ? u"refused the login"_s : u"cannot be used as set up"_s;
        reportSendError(u"The account %1 %2: %3. Nothing is sent through it until the settings change or sending is "
                        u"resumed; the other accounts go on."_s.arg(account.label, what,
                                                                    displayLogText(boundedLogText(account.text))));
    }
}

void SendCycle::pauseChannel(qint32 typ, const QString &error, ChannelError::Kind kind)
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
    reportSendError(text.arg(displayLogText(error)));
}

void SendCycle::resumeChannels()
{
    m_mailPaused = false;
    m_smsPaused = false;
    m_pausedAccounts.clear();
}

bool SendCycle::hold(qint64 id, const QString &reason)
{
    const int index = m_table.indexOfId(id);
    if (index < 0)
        return false;
    RowState state = rowState(m_table.row(index));
    state.held = true;
    // One printable line: it is shown in the window and kept in an attribute of the queue file.
    QString line = printable(reason).simplified();
    state.holdReason = utf8Prefix(line, 512);
    m_table.updateRow(id, state);
    m_store.sync();
    Q_EMIT messageHeld(id, QString::fromUtf8(state.holdReason));
    return true;
}

QueueChange SendCycle::release(qint64 id)
{
    const int index = m_table.indexOfId(id);
    if (index < 0)
        return QueueChange::NotQueued;
    if (id == m_sendingId)
        return QueueChange::BeingSent;
    if (!m_table.row(index).held)
        return QueueChange::NotHeld;
    RowState state = rowState(m_table.row(index));
    state.held = false;
    state.holdReason.clear();
    state.permanentFailures = 0;
    state.unfinishedAttempts = 0;
    m_table.updateRow(id, state);
    m_store.sync();
    return QueueChange::Done;
}

void SendCycle::holdInterrupted()
{
    QList<qint64> ids;
    for (const QueueRow &row : m_table.rows()) {
        if (!row.held && row.unfinishedAttempts >= 2)
            ids.append(row.id);
    }
    try {
        for (const qint64 id : ids) {
            hold(id, StoppedTwice);
            printConsoleLine(ProgramTitle, u"Message %1 is held: %2."_s.arg(id).arg(StoppedTwice));
        }
    } catch (const QueueFileError &e) {
        reportDiskProblem(e.text());
    }
}

bool SendCycle::diskCaughtUp()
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

void SendCycle::reportDiskProblem(const QString &text)
{
    // Told once, not at every tick that finds the disk still refusing.
    if (!m_diskProblemShown)
        reportSendError(text + u". Sending is paused until the queue can be written."_s);
    m_diskProblemShown = true;
}

void SendCycle::reportSendError(const QString &text)
{
    m_prompter.reportError(ProgramTitle, boundedLogText(text));
}

} // namespace parcelwick::queue
