/*
 * Tells what is known of a message by its ID, and keeps a record of it once it has left the queue.
 * A row in the table is the first source; only without one is the kept outcome read, and the
 * logged attempts add to either. The record that recordOutcome() writes from the row is what
 * messageInfo() later reads back. Old records are removed at the start and then by a timer. Errors
 * while answering a question reach the caller, while those in recording and pruning are caught.
 */
#include "queue/MessageTracker.h"

#include "config/IniFile.h"
#include "config/SettingsKeys.h"
#include "core/Error.h"
#include "log/Logger.h"
#include "protocol/MsgKind.h"
#include "queue/AttachmentCopies.h"
#include "queue/QueueTable.h"

#include <QDebug>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

using namespace parcelwick::config;
using namespace parcelwick::core;
using namespace parcelwick::protocol;
using namespace parcelwick::log;

namespace parcelwick::queue {

using namespace Qt::StringLiterals;

namespace {
constexpr int DefaultKeepFinishedDays = 30;
constexpr std::chrono::hours PruneEvery{24};

QDateTime fromMs(qint64 ms)
{
    // Zero or less means that no time is known and gives an invalid date, not one in 1970.
    return ms > 0 ? QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC) : QDateTime();
}
} // namespace

MessageTracker::MessageTracker(TLogger &log, const QueueTable &table, const QString &settingsPath)
    : m_log(log)
    , m_table(table)
    , m_settingsPath(settingsPath)
{
    m_pruneTimer.setInterval(PruneEvery);
    // The captured pointer stays valid because the timer is a member and the class can be neither
    // copied nor moved.
    QObject::connect(&m_pruneTimer, &QTimer::timeout, [this] { pruneFinished(); });
}

MessageInfo MessageTracker::messageInfo(qint64 id, qint64 sendingId) const
{
    MessageInfo info;
    info.id = id;
    const MessageHistory &history = m_log.history();
    if (const int index = m_table.indexOfId(id); index >= 0) {
        const QueueRow &row = m_table.row(index);
        // Sending is tested first, so a held row that is being sent shows as Sending.
        info.state = id == sendingId ? MessageInfo::State::Sending
                     : row.held      ? MessageInfo::State::Held
                                     : MessageInfo::State::Queued;
        info.holdReason = QString::fromUtf8(row.holdReason);
        info.typ = row.typ;
        info.recipient = QString::fromUtf8(row.adresat);
        info.subject = QString::fromUtf8(row.temat);
        info.attempts = row.status;
        info.queuedAt = fromMs(row.queuedAt);
        info.owner = row.owner;
        if (row.typ == int(protocol::MsgKind::RawEmail)) {
            // Parsing gives a local value, so its parts can be moved out without touching the row.
            RawMail raw = parseRawMailField(row.tresc);
            info.size = raw.message.size();
            info.sender = std::move(raw.sender);
            info.envelopeRecipients = std::move(raw.recipients);
        } else {
            // The body and the attachments' files as they stand: what the message will carry
            // (before the files are encoded, which adds about a third).
            info.size = row.tresc.size() + copiedAttachmentBytes(row);
            // A path that is missing or is no regular file adds nothing and is no error. A body of
            // 200 bytes, copies of 1000, one file of 300 and one missing file give 1500.
            for (const QString &path : attachmentPaths(row.attachments)) {
                const QFileInfo file(path);
                if (file.isFile())
                    info.size += file.size();
            }
        }
        // Without marks all three lists stay empty. A mark is either a delivery or a refusal, so
        // recipients still waiting have none and are worked out from the row.
        if (!row.recipientMarks.isEmpty()) {
            info.waitingFor = waitingRecipients(row);
            for (const RecipientMark &mark : row.recipientMarks) {
                const QString address = QString::fromUtf8(mark.address);
                if (mark.delivered())
                    info.deliveredTo.append(address);
                else
                    info.refused.append({address, QString::fromUtf8(mark.refusal)});
            }
        }
        // Attempts come oldest first and later ones overwrite earlier ones. If the first fails
        // with A and the second with B, lastError is B; an attempt that names no account leaves
        // the earlier account standing.
        for (const LoggedAttempt &attempt : history.attempts(id)) {
            info.logIds.append(attempt.logId);
            info.lastAttemptAt = attempt.at;
            if (attempt.status == statERR)
                info.lastError = attempt.text;
            if (!attempt.account.isEmpty())
                info.account = attempt.account;
        }
        return info;
    }
    const std::optional<MessageOutcome> outcome = history.outcome(id);
    // Not an error: the caller gets the ID with the state Unknown.
    if (!outcome)
        return info;
    // Whatever is not Delivered shows as Deleted, so a new kind of end needs its own case here.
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
    info.owner = outcome->owner;
    info.deliveredTo = outcome->deliveredTo;
    info.refused = outcome->refused;
    // Times and the last error came from the outcome, which does not depend on log rows still
    // being there. The account is taken only from these rows and stays empty once they are gone.
    for (const LoggedAttempt &attempt : history.attempts(id)) {
        info.logIds.append(attempt.logId);
        if (!attempt.account.isEmpty())
            info.account = attempt.account;
    }
    return info;
}

void MessageTracker::recordOutcome(const QueueRow &row, MessageOutcome::End end)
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
    outcome.owner = row.owner;
    // Who has it and who was refused, where some recipient was refused for good.
    const bool someRefused = std::any_of(row.recipientMarks.begin(), row.recipientMarks.end(),
                                         [](const RecipientMark &m) { return !m.delivered(); });
    // The lists are filled only if somebody was refused. Two deliveries leave both empty; one
    // delivery and one refusal put one entry in each.
    for (const RecipientMark &mark : someRefused ? row.recipientMarks : QList<RecipientMark>()) {
        const QString address = QString::fromUtf8(mark.address);
        if (mark.delivered())
            outcome.deliveredTo.append(address);
        else
            outcome.refused.append({address, QString::fromUtf8(mark.refusal)});
    }
    // Reading the attempts and writing the record share one try, so if the attempts cannot be
    // read, no record is written.
    try {
        const MessageHistory &history = m_log.history();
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

void MessageTracker::logEscapedError(qint64 id, qint32 typ, const QString &text)
{
    try {
        // Logged with statERR, the status by which messageInfo() and recordOutcome() pick out the
        // last error.
        m_log.insertAttemptLog(id, typ == int(MsgKind::Sms) ? 1 : 0, text, statERR);
    } catch (const std::exception &) {
        // the log is what failed; the error is reported anyway
    }
}

void MessageTracker::pruneFinished()
{
    const IniFile ini(m_settingsPath);
    int days = ini.readInteger(keys::maintimer::Section, keys::maintimer::KeepFinishedDays, DefaultKeepFinishedDays);
    // A negative number counts as not set: -5 gives 30 days, while 0 turns pruning off.
    if (days < 0)
        days = DefaultKeepFinishedDays;
    if (days == 0)
        return;
    try {
        // The limit is in UTC, as is the finishing time recordOutcome() sets. With 30 days, a run
        // at noon takes noon 30 days earlier as the limit.
        m_log.history().pruneOutcomes(QDateTime::currentDateTimeUtc().addDays(-days));
    } catch (const std::exception &e) {
        qWarning().noquote() << "Parcelwick: old message outcomes cannot be pruned:" << errorText(e);
    }
}

void MessageTracker::startPruning()
{
    // The timer first fires after a full day, so without this call a program restarted more often
    // would never prune.
    pruneFinished();
    m_pruneTimer.start();
}

} // namespace parcelwick::queue
