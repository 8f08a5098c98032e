/*
 * Writes delivery attempts to the log database and drives the view that shows them. The insert
 * methods all end in insertLog(), which bounds the text, tells the echo, and stores the row,
 * together with its tie to a message if there is one. FilterLOG() and ClearLOG() work on the same
 * connection and then have the view read again. Database failures leave as LogDatabaseError.
 */
#include "log/Logger.h"

#include "log/LogError.h"
#include "protocol/LogSchema.h"

#include <QSqlError>
#include <QSqlQuery>

using namespace parcelwick::log;
using namespace parcelwick::protocol;

using namespace Qt::StringLiterals;

namespace Logs = LogSchema::Logs;

const QString TLogger::CreateTableStatement = QLatin1String(Logs::Create);

// The history and the view are built on FDCMainConnection, and the view keeps references to it and
// to FDQLogs. Members are made in the order the class declares them, so those two must be declared
// before the view.
TLogger::TLogger(const QString &dataFolder, LogContext context)
    : m_context(std::move(context))
    , FDCMainConnection(logFilePath(dataFolder))
    , m_history(FDCMainConnection)
    , FDQLogs(LogQuery::initial())
    , FLOGDataSource(FDCMainConnection, FDQLogs)
{
    // The text ends in "in" because error() puts the file's path right after it.
    FDCMainConnection.exec(CreateTableStatement, u"Cannot create the log table in"_s);
    m_history.createTables();
}

TLogger::~TLogger() = default;

void TLogger::InsertSMSLog(const QString &AText, TSendStatus AStatus)
{
    insertLog(Logs::MsgTypeSms, AText, AStatus, m_context.messageId);
}

void TLogger::InsertEmailLog(const QString &AText, TSendStatus AStatus)
{
    insertLog(Logs::MsgTypeEmail, AText, AStatus, m_context.messageId);
}

void TLogger::insertAttemptLog(qint64 messageId, int msgType, const QString &text, TSendStatus status)
{
    insertLog(msgType, text, status, messageId);
}

QString boundedLogText(const QString &text)
{
    // Three bytes per UTF-16 unit at most: shorter texts need no counting.
    if (text.size() * 3 <= MaxLogTextBytes)
        return text;
    // Reached from 21846 UTF-16 units on, as 21845 * 3 = 65535 is still within the 65536 bytes.
    const qsizetype total = text.toUtf8().size();
    if (total <= MaxLogTextBytes)
        return text;
    qsizetype bytes = 0;
    qsizetype keep = 0;
    while (keep < text.size()) {
        const char32_t c = text.at(keep).unicode();
        // A surrogate pair is one character of two units and four bytes; it is counted and kept as
        // a whole, so the cut cannot split it.
        const bool pair = QChar::isHighSurrogate(c) && keep + 1 < text.size() && text.at(keep + 1).isLowSurrogate();
        const qsizetype size = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        // Stops before the character that would cross the limit: at 65535 bytes a two-byte
        // character is left out.
        if (bytes + size > MaxLogTextBytes)
            break;
        bytes += size;
        keep += pair ? 2 : 1;
    }
    return text.left(keep) + u" … [cut: %1 bytes in all]"_s.arg(total);
}

void TLogger::insertLog(int msgType, const QString &rawText, TSendStatus status, qint64 messageId)
{
    const QString text = boundedLogText(rawText);
    // Taken once, so that the echo, the row's stamp and the tie agree on the time.
    const QDateTime now = QDateTime::currentDateTime();
    if (m_context.echo)
        m_context.echo(LogEntry{now, msgType, status, text});
    const QString stamp = timeStamp(now, QLocale::system());
    // Every value is bound: the text comes from servers and gateways and is stored unchanged.
    QSqlQuery query(FDCMainConnection.database());
    static const QString insert = u"INSERT INTO %1 (%2, %3, %4, %5) VALUES (?, ?, ?, ?)"_s.arg(
        QLatin1String(Logs::Table), QLatin1String(Logs::MsgType), QLatin1String(Logs::Status),
        QLatin1String(Logs::Text), QLatin1String(Logs::Date));
    if (!query.prepare(insert))
        throw FDCMainConnection.error(u"Cannot write to the log database"_s, query.lastError());
    query.addBindValue(msgType);
    query.addBindValue(static_cast<int>(status));
    // A null QString would be bound as SQL NULL, so it is stored as an empty text.
    query.addBindValue(text.isNull() ? u""_s : text);
    query.addBindValue(stamp);
    // A single INSERT needs no transaction of its own.
    if (messageId <= 0) {
        FDCMainConnection.exec(query, u"Cannot write to the log database"_s);
        return;
    }
    // The row and its tie to the message go in together, or neither does.
    Transaction transaction(FDCMainConnection, u"Cannot write to the log database"_s);
    // Not run through FDCMainConnection.exec(), which finishes the query, and the new ID would be
    // lost with it.
    if (!query.exec())
        throw FDCMainConnection.error(u"Cannot write to the log database"_s, query.lastError());
    const qint64 logId = query.lastInsertId().toLongLong(); // known only until the query is finished
    query.finish();
    // Throwing here, or anywhere before commit(), lets the destructor of transaction roll the
    // inserted row back.
    if (logId <= 0)
        throw LogDatabaseError(
            u"Cannot write to the log database %1: the new row has no ID"_s.arg(FDCMainConnection.filePath()));
    m_history.link(logId, messageId, now, m_context.account);
    transaction.commit();
}

void TLogger::FilterLOG(TFilterKind AFltrKind)
{
    const std::optional<LogQuery> statement = LogQuery::forFilter(AFltrKind);
    if (!statement)
        return;
    // The view reads through a reference to FDQLogs, so it is closed before the statement changes.
    // If open() then throws, the view stays closed with the new statement in place.
    FLOGDataSource.close();
    FDQLogs = *statement;
    FLOGDataSource.open();
}

void TLogger::ClearLOG()
{
    Transaction transaction(FDCMainConnection, u"Cannot clear the log database"_s);
    FDCMainConnection.exec(u"DELETE FROM "_s + QLatin1String(Logs::Table), u"Cannot clear the log database"_s);
    m_history.clearLinks();
    transaction.commit();
    // Comes after the commit, so a failed clearing leaves the shown rows alone.
    FLOGDataSource.refresh();
}

QString TLogger::timeStamp(const QDateTime &when, const QLocale &locale)
{
    const QString date = locale.toString(when, locale.dateFormat(QLocale::ShortFormat));
    // Exactly midnight gives the date alone; one millisecond later the time is written too.
    if (when.time() == QTime(0, 0))
        return date;
    return date + u' ' + locale.toString(when, locale.timeFormat(QLocale::LongFormat));
}
