/*
 * Turns a filter kind into a fixed WHERE condition with a row limit, and reads the matching rows
 * page by page in id order. The condition is put into the statement's text, while the last id seen
 * and the page length are bound. The caller passes the id of its last row to get the next page.
 */
#include "log/LogQuery.h"

#include "log/LogConnection.h"
#include "log/LogError.h"
#include "log/LogNames.h"

#include <QSqlError>
#include <QSqlQuery>

using namespace parcelwick::protocol;

namespace parcelwick::log {

using namespace Qt::StringLiterals;

namespace Logs = LogSchema::Logs;
namespace MessageLog = LogSchema::MessageLog;

namespace {
// "column = value": a condition on one of LOGS's codes.
QString equals(const char *column, int value)
{
    return QLatin1String(column) + u" = "_s + QString::number(value);
}
} // namespace

QString LogColumns::name(int column)
{
    // In the order of the LogColumns enum, which readPage() also selects in; a new column has to
    // be added in all three places.
    static const char *const names[Count] = {Logs::Id,   Logs::Status, Logs::MsgType,
                                             Logs::Text, Logs::Date,   MessageLog::MessageId};
    return column >= 0 && column < Count ? QString::fromLatin1(names[column]) : QString();
}

LogQuery LogQuery::initial()
{
    // The condition 1 is true for each row, so the statement keeps one shape with and without a
    // filter.
    return LogQuery(u"1"_s, 1000);
}

std::optional<LogQuery> LogQuery::forFilter(TFilterKind kind)
{
    switch (kind) {
    case fltNone:
        return LogQuery(u"1"_s, 0);
    case fltEmail:
        return LogQuery(equals(Logs::MsgType, Logs::MsgTypeEmail), 0);
    case fltSMS:
        return LogQuery(equals(Logs::MsgType, Logs::MsgTypeSms), 0);
    case fltErr:
        return LogQuery(equals(Logs::Status, Logs::StatusFailed), 0);
    }
    // Reached for a number cast to TFilterKind that is none of the four.
    return std::nullopt;
}

// m_rowLimit is not applied here: the caller must cut count to what the limit still allows.
QList<LogRow> LogQuery::readPage(const LogConnection &connection, std::optional<qint64> afterId, int count) const
{
    QList<LogRow> rows;
    // SQLite takes a negative LIMIT as no limit at all, so such a count must not get as far as the
    // statement.
    if (count <= 0)
        return rows;
    // Keyset paging on id: each page starts where the last one ended, whatever was inserted or
    // deleted in between, and costs the same at the millionth row as at the first.
    // The columns in LogColumns' order.
    static const QString id = sqlColumn(Logs::Table, Logs::Id);
    // The LEFT JOIN keeps rows that are tied to no message; their MessageId is null. %1 stands
    // twice, as the first column and in the join.
    static const QString select = u"SELECT %1, %2, %3, %4, %5, %6 FROM %7 LEFT JOIN %8 ON %9 = %1 WHERE "_s.arg(
        id, QLatin1String(Logs::Status), QLatin1String(Logs::MsgType), QLatin1String(Logs::Text),
        QLatin1String(Logs::Date), sqlColumn(MessageLog::Table, MessageLog::MessageId), QLatin1String(Logs::Table),
        QLatin1String(MessageLog::Table), sqlColumn(MessageLog::Table, MessageLog::LogId));
    // The parentheses keep the condition whole when the id comparison is added with AND.
    QString statement = select + u'(' + m_condition + u')';
    if (afterId)
        statement += u" AND "_s + id + u" > ?"_s;
    statement += u" ORDER BY "_s + id + u" LIMIT ?"_s;

    QSqlQuery query(connection.database());
    query.setForwardOnly(true);
    if (!query.prepare(statement))
        throw connection.error(u"Cannot read the log database"_s, query.lastError());
    // Values are bound in the order of the question marks: afterId first, then count. With 200 and
    // 200 the page starts at the lowest id above 200.
    if (afterId)
        query.addBindValue(*afterId);
    query.addBindValue(count);
    if (!query.exec())
        throw connection.error(u"Cannot read the log database"_s, query.lastError());
    rows.reserve(count);
    while (query.next()) {
        LogRow row;
        for (int c = 0; c < LogColumns::Count; ++c)
            row[c] = query.value(c);
        rows.append(std::move(row));
    }
    // next() returns false at the end and on an error alike; without this check a broken read
    // would pass for a short last page.
    if (query.lastError().isValid())
        throw connection.error(u"Cannot read the log database"_s, query.lastError());
    query.finish();
    return rows;
}

} // namespace parcelwick::log
