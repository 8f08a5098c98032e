#include "log/Logger.h"

#include "log/LogError.h"

#include <QSqlError>
#include <QSqlQuery>

using namespace Qt::StringLiterals;

const QString TLogger::CreateTableStatement = u"CREATE TABLE IF NOT EXISTS LOGS (id INTEGER PRIMARY KEY UNIQUE,"
                                              "STATUS INTEGER,MSGTYPE INTEGER, TEXT STRING (1024),DATA DATETIME);"_s;

TLogger::TLogger(const QString &dataFolder, LogEcho echo)
    : m_echo(std::move(echo))
    , FDCMainConnection(logFilePath(dataFolder))
    , FDQLogs(LogQuery::initial())
    , FLOGDataSource(FDCMainConnection, FDQLogs)
{
    FDCMainConnection.exec(CreateTableStatement, u"Cannot create the log table in"_s);
}

TLogger::~TLogger() = default;

void TLogger::InsertSMSLog(const QString &AText, TSendStatus AStatus)
{
    insertLog(1, AText, AStatus);
}

void TLogger::InsertEmailLog(const QString &AText, TSendStatus AStatus)
{
    insertLog(0, AText, AStatus);
}

QString boundedLogText(const QString &text)
{
    // Three bytes per UTF-16 unit at most: shorter texts need no counting.
    if (text.size() * 3 <= MaxLogTextBytes)
        return text;
    const qsizetype total = text.toUtf8().size();
    if (total <= MaxLogTextBytes)
        return text;
    qsizetype bytes = 0;
    qsizetype keep = 0;
    while (keep < text.size()) {
        const char32_t c = text.at(keep).unicode();
        const bool pair = QChar::isHighSurrogate(c) && keep + 1 < text.size() && text.at(keep + 1).isLowSurrogate();
        const qsizetype size = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        if (bytes + size > MaxLogTextBytes)
            break;
        bytes += size;
        keep += pair ? 2 : 1;
    }
    return text.left(keep) + u" … [cut: %1 bytes in all]"_s.arg(total);
}

void TLogger::insertLog(int msgType, const QString &rawText, TSendStatus status)
{
    const QString text = boundedLogText(rawText);
    const QDateTime now = QDateTime::currentDateTime();
    if (m_echo)
        m_echo(LogEntry{now, msgType, status, text});
    const QString stamp = timeStamp(now, QLocale::system());
    // Every value is bound: the text comes from servers and gateways and is stored unchanged.
    QSqlQuery query(FDCMainConnection.database());
    if (!query.prepare(u"INSERT INTO LOGS (msgtype, status, text, data) VALUES (?, ?, ?, ?)"_s))
        throw FDCMainConnection.error(u"Cannot write to the log database"_s, query.lastError());
    query.addBindValue(msgType);
    query.addBindValue(static_cast<int>(status));
    query.addBindValue(text.isNull() ? u""_s : text);
    query.addBindValue(stamp);
    FDCMainConnection.exec(query, u"Cannot write to the log database"_s);
}

void TLogger::FilterLOG(TFilterKind AFltrKind)
{
    const std::optional<LogQuery> statement = LogQuery::forFilter(AFltrKind);
    if (!statement)
        return;
    FLOGDataSource.close();
    FDQLogs = *statement;
    FLOGDataSource.open();
}

void TLogger::ClearLOG()
{
    FDCMainConnection.exec(u"DELETE FROM LOGS"_s, u"Cannot clear the log database"_s);
    FLOGDataSource.refresh();
}

QString TLogger::timeStamp(const QDateTime &when, const QLocale &locale)
{
    const QString date = locale.toString(when, locale.dateFormat(QLocale::ShortFormat));
    if (when.time() == QTime(0, 0))
        return date;
    return date + u' ' + locale.toString(when, locale.timeFormat(QLocale::LongFormat));
}
