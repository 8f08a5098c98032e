/*
 * Keeps two tables beside the log rows: which message each logged attempt belongs to, and how a
 * message ended. createTables() has to run before the other methods, as they name the tables and
 * the columns it adds. Statements with values go through prepared(), which throws on a bad
 * statement, and times pass through the pair storedTime() and readTime(). The class holds nothing
 * but a reference to the connection, which must therefore outlive it.
 */
#include "log/MessageHistory.h"

#include "log/LogConnection.h"
#include "log/LogError.h"
#include "log/LogNames.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

using namespace parcelwick::protocol;

namespace parcelwick::log {

using namespace Qt::StringLiterals;

namespace Logs = LogSchema::Logs;
namespace MessageLog = LogSchema::MessageLog;
namespace MessageOutcomes = LogSchema::MessageOutcomes;

namespace {
const QString ReadFailed = u"Cannot read the log database"_s;
const QString WriteFailed = u"Cannot write to the log database"_s;

// An invalid time becomes a typed null, so the column holds NULL; readTime() turns that back into
// an invalid time.
QVariant timeValue(const QDateTime &when)
{
    return when.isValid() ? QVariant(MessageHistory::storedTime(when)) : QVariant(QMetaType::fromType<QString>());
}

// Prepares a statement for the callers to bind and run. Forward-only lets Qt skip caching rows, so
// callers may only step with next().
QSqlQuery prepared(const LogConnection &connection, const QString &statement, const QString &what)
{
    QSqlQuery query(connection.database());
    query.setForwardOnly(true);
    if (!query.prepare(statement))
        throw connection.error(what, query.lastError());
    return query;
}
} // namespace

QString MessageHistory::storedTime(const QDateTime &when)
{
    // Converting to UTC first gives every value the same offset: 12:00:00 at +02:00 is stored as
    // 10:00:00Z. Qt::ISODate leaves out milliseconds, so a time read back can be up to a second
    // earlier than the one given.
    return when.toUTC().toString(Qt::ISODate);
}

QDateTime MessageHistory::readTime(const QString &text)
{
    // NULL columns arrive here as empty text and give an invalid time, as does text that does not
    // parse.
    if (text.isEmpty())
        return {};
    QDateTime when = QDateTime::fromString(text, Qt::ISODate);
    return when.isValid() ? when.toUTC() : QDateTime();
}

void MessageHistory::createTables() const
{
    // The tables come first: on a file without them the column checks below would find nothing and
    // ALTER TABLE would fail.
    m_connection.exec(QLatin1String(MessageLog::Create), u"Cannot create the message tables in"_s);
    m_connection.exec(QLatin1String(MessageLog::CreateIndex), u"Cannot create the message tables in"_s);
    m_connection.exec(QLatin1String(MessageOutcomes::Create), u"Cannot create the message tables in"_s);
    // Added later: whose a message was (rows of older versions read as root's), and the account
    // of each attempt (rows of older versions have none).
    const QString outcomes = QLatin1String(MessageOutcomes::Table);
    addColumnWhenMissing(outcomes, QLatin1String(MessageOutcomes::Owner), u"INTEGER"_s);
    addColumnWhenMissing(QLatin1String(MessageLog::Table), QLatin1String(MessageLog::Account), u"TEXT"_s);
    // Added later still: the recipients of a message some of them refused (see recordOutcome).
    addColumnWhenMissing(outcomes, QLatin1String(MessageOutcomes::DeliveredTo), u"TEXT"_s);
    addColumnWhenMissing(outcomes, QLatin1String(MessageOutcomes::Refused), u"TEXT"_s);
}

void MessageHistory::addColumnWhenMissing(const QString &table, const QString &column, const QString &type) const
{
    // SQLite refuses to add a column that exists, so its presence is checked first: the count is 1
    // when the table has the column and 0 when it does not. Names cannot be bound as parameters in
    // ALTER TABLE, hence the text substitution.
    QSqlQuery columns =
        prepared(m_connection, u"SELECT COUNT(*) FROM pragma_table_info('%1') WHERE name = '%2'"_s.arg(table, column),
                 ReadFailed);
    if (!columns.exec() || !columns.next())
        throw m_connection.error(ReadFailed, columns.lastError());
    const bool present = columns.value(0).toInt() > 0;
    // Ends the read before ALTER TABLE changes the schema on the same connection.
    columns.finish();
    if (!present)
        m_connection.exec(u"ALTER TABLE %1 ADD COLUMN %2 %3"_s.arg(table, column, type),
                          u"Cannot create the message tables in"_s);
}

void MessageHistory::link(qint64 logId, qint64 messageId, const QDateTime &at, const QString &account) const
{
    // Built once, at the first call. The bindings below follow the column order given here. OR
    // REPLACE makes a row that collides on a unique key take the place of the old one instead of
    // failing.
    static const QString insert = u"INSERT OR REPLACE INTO %1 (%2, %3, %4, %5) VALUES (?, ?, ?, ?)"_s.arg(
        QLatin1String(MessageLog::Table), QLatin1String(MessageLog::LogId), QLatin1String(MessageLog::MessageId),
        QLatin1String(MessageLog::At), QLatin1String(MessageLog::Account));
    QSqlQuery query = prepared(m_connection, insert, WriteFailed);
    query.addBindValue(logId);
    query.addBindValue(messageId);
    query.addBindValue(timeValue(at));
    // No account is stored as NULL and comes back from attempts() as an empty string.
    query.addBindValue(account.isEmpty() ? QVariant() : QVariant(account));
    m_connection.exec(query, WriteFailed);
}

QList<LoggedAttempt> MessageHistory::attempts(qint64 messageId) const
{
    static const QString logId = sqlColumn(MessageLog::Table, MessageLog::LogId);
    // The inner join leaves out a tie whose log row is gone. Ordering by the log row's ID gives
    // the order of insertion as long as IDs grow.
    static const QString select =
        u"SELECT %1, %2, %3, %4, %9 FROM %5 JOIN %6 ON %7 = %1 WHERE %8 = ? ORDER BY %1"_s.arg(
            logId, sqlColumn(Logs::Table, Logs::Status), sqlColumn(Logs::Table, Logs::Text),
            sqlColumn(MessageLog::Table, MessageLog::At), QLatin1String(MessageLog::Table), QLatin1String(Logs::Table),
            sqlColumn(Logs::Table, Logs::Id), sqlColumn(MessageLog::Table, MessageLog::MessageId),
            sqlColumn(MessageLog::Table, MessageLog::Account));
    QSqlQuery query = prepared(m_connection, select, ReadFailed);
    query.addBindValue(messageId);
    if (!query.exec())
        throw m_connection.error(ReadFailed, query.lastError());
    QList<LoggedAttempt> attempts;
    while (query.next()) {
        // A status other than statOK counts as an error, so an unexpected number is not taken for
        // a success.
        attempts.append(LoggedAttempt{query.value(0).toLongLong(), query.value(1).toInt() == statOK ? statOK : statERR,
                                      query.value(2).toString(), readTime(query.value(3).toString()),
                                      query.value(4).toString()});
    }
    // next() returns false both at the end and on a failure; without this check a read that broke
    // off would pass for a complete, shorter list.
    if (query.lastError().isValid())
        throw m_connection.error(ReadFailed, query.lastError());
    query.finish();
    return attempts;
}

void MessageHistory::recordOutcome(const MessageOutcome &outcome) const
{
    // The values are bound by position, so their order must match the placeholders of
    // MessageOutcomes::Insert.
    QSqlQuery query = prepared(m_connection, QLatin1String(MessageOutcomes::Insert), WriteFailed);
    query.addBindValue(outcome.messageId);
    query.addBindValue(outcome.end == MessageOutcome::End::Delivered ? u"delivered"_s : u"deleted"_s);
    query.addBindValue(outcome.typ);
    // A null QString would be bound as NULL, so the text fields swap it for a string that is not
    // null.
    query.addBindValue(outcome.recipient.isNull() ? u""_s : outcome.recipient);
    query.addBindValue(outcome.subject.isNull() ? u""_s : outcome.subject);
    query.addBindValue(outcome.attempts);
    query.addBindValue(outcome.lastError.isNull() ? u""_s : outcome.lastError);
    query.addBindValue(timeValue(outcome.queuedAt));
    query.addBindValue(timeValue(outcome.lastAttemptAt));
    // Unlike the other two times, this one is never NULL: an outcome without a valid finish time
    // gets the current time.
    query.addBindValue(storedTime(outcome.finishedAt.isValid() ? outcome.finishedAt : QDateTime::currentDateTimeUtc()));
    // Zero or less means no log row and is stored as NULL, which outcome() reads back as 0.
    query.addBindValue(outcome.logId > 0 ? QVariant(outcome.logId) : QVariant(QMetaType::fromType<qint64>()));
    // Widened to 64 bits so that user IDs above 2147483647 stay positive; outcome() narrows the
    // value again.
    query.addBindValue(qint64(outcome.owner));
    // One line per recipient; a refused one's reason after a tab. Both are one printable line.
    QStringList refused;
    for (const auto &[recipient, reason] : outcome.refused)
        refused.append(recipient + u'\t' + reason);
    // Empty lists are stored as NULL. Two recipients ann and bob become two lines, and a refusal
    // of bob becomes "bob", a tab and the reason.
    query.addBindValue(outcome.deliveredTo.isEmpty() ? QVariant() : QVariant(outcome.deliveredTo.join(u'\n')));
    query.addBindValue(refused.isEmpty() ? QVariant() : QVariant(refused.join(u'\n')));
    m_connection.exec(query, WriteFailed);
}

std::optional<MessageOutcome> MessageHistory::outcome(qint64 messageId) const
{
    QSqlQuery query = prepared(m_connection, QLatin1String(MessageOutcomes::SelectById), ReadFailed);
    query.addBindValue(messageId);
    if (!query.exec())
        throw m_connection.error(ReadFailed, query.lastError());
    // No row is a normal answer, nullopt, but only once the query's error is ruled out.
    if (!query.next()) {
        if (query.lastError().isValid())
            throw m_connection.error(ReadFailed, query.lastError());
        return std::nullopt;
    }
    MessageOutcome outcome;
    outcome.messageId = messageId;
    // The columns are read by position and must match the order in MessageOutcomes::SelectById.
    // Any text but "deleted" reads as delivered.
    outcome.end =
        query.value(0).toString() == u"deleted" ? MessageOutcome::End::Deleted : MessageOutcome::End::Delivered;
    outcome.typ = query.value(1).toInt();
    outcome.recipient = query.value(2).toString();
    outcome.subject = query.value(3).toString();
    outcome.attempts = query.value(4).toInt();
    outcome.lastError = query.value(5).toString();
    outcome.queuedAt = readTime(query.value(6).toString());
    outcome.lastAttemptAt = readTime(query.value(7).toString());
    outcome.finishedAt = readTime(query.value(8).toString());
    outcome.logId = query.value(9).toLongLong();
    outcome.owner = quint32(query.value(10).toLongLong());
    // Splitting an empty string would give a list with one empty recipient, so NULL or empty text
    // leaves the list empty.
    if (const QString delivered = query.value(11).toString(); !delivered.isEmpty())
        outcome.deliveredTo = delivered.split(u'\n');
    if (const QString refused = query.value(12).toString(); !refused.isEmpty()) {
        // Only the first tab separates: the recipient is the part before it and the reason is all
        // that follows, further tabs included. A line without a tab gives an empty reason.
        for (const QString &line : refused.split(u'\n'))
            outcome.refused.append({line.section(u'\t', 0, 0), line.section(u'\t', 1)});
    }
    // Only one row was fetched, so the statement may still be active; finish() releases it.
    query.finish();
    return outcome;
}

int MessageHistory::pruneOutcomes(const QDateTime &before) const
{
    QSqlQuery query = prepared(m_connection, QLatin1String(MessageOutcomes::DeleteFinishedBefore), WriteFailed);
    // Bound in the stored form, so that comparing text compares times; a fraction of a second in
    // the limit is dropped.
    query.addBindValue(storedTime(before));
    if (!query.exec())
        throw m_connection.error(WriteFailed, query.lastError());
    const int removed = query.numRowsAffected();
    query.finish();
    return removed;
}

void MessageHistory::clearLinks() const
{
    // Empties the whole table of ties. The outcomes are not touched, so outcome() still answers
    // for messages whose attempts are gone.
    m_connection.exec(u"DELETE FROM "_s + QLatin1String(MessageLog::Table), u"Cannot clear the log database"_s);
}

} // namespace parcelwick::log
