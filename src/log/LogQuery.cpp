#include "log/LogQuery.h"

#include "log/LogConnection.h"
#include "log/LogError.h"

#include <QSqlError>
#include <QSqlQuery>

using namespace Qt::StringLiterals;

QString LogColumns::name(int column)
{
    static const char *const names[Count] = {"id", "STATUS", "MSGTYPE", "TEXT", "DATA", "MESSAGE_ID"};
    return column >= 0 && column < Count ? QString::fromLatin1(names[column]) : QString();
}

LogQuery LogQuery::initial()
{
    return LogQuery("1", 1000);
}

std::optional<LogQuery> LogQuery::forFilter(TFilterKind kind)
{
    switch (kind) {
    case fltNone:
        return LogQuery("1", 0);
    case fltEmail:
        return LogQuery("msgtype = 0", 0);
    case fltSMS:
        return LogQuery("msgtype = 1", 0);
    case fltErr:
        return LogQuery("status = 1", 0);
    }
    return std::nullopt;
}

QList<LogRow> LogQuery::readPage(const LogConnection &connection, std::optional<qint64> afterId, int count) const
{
    QList<LogRow> rows;
    if (count <= 0)
        return rows;
    // Keyset paging on id: each page starts where the last one ended, whatever was inserted or
    // deleted in between, and costs the same at the millionth row as at the first.
    QString statement =
        u"SELECT LOGS.id, STATUS, MSGTYPE, TEXT, DATA, MESSAGE_LOG.MESSAGE_ID FROM LOGS "
        "LEFT JOIN MESSAGE_LOG ON MESSAGE_LOG.LOG_ID = LOGS.id WHERE (%1)"_s.arg(QLatin1String(m_condition));
    if (afterId)
        statement += u" AND LOGS.id > ?"_s;
    statement += u" ORDER BY LOGS.id LIMIT ?"_s;

    QSqlQuery query(connection.database());
    query.setForwardOnly(true);
    if (!query.prepare(statement))
        throw connection.error(u"Cannot read the log database"_s, query.lastError());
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
    if (query.lastError().isValid())
        throw connection.error(u"Cannot read the log database"_s, query.lastError());
    query.finish();
    return rows;
}
