#include "log/LogConnection.h"

#include "log/LogError.h"

#include <QAtomicInteger>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

#include <fcntl.h>
#include <unistd.h>

namespace parcelwick::log {

using namespace Qt::StringLiterals;

namespace {
QAtomicInteger<quint64> connectionCounter;

QString reason(const QSqlError &error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.isEmpty() ? u"unknown error"_s : text;
}

// SQLite would make a new log readable by everyone (0644 less the umask), and its journal takes
// the mode of the log file: a log made here first stays the user's alone, journal included. An
// empty file is an empty database to SQLite. Whatever keeps the file from being made is left to
// the open, which names it.
void createPrivately(const QString &path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}
} // namespace

LogConnection::LogConnection(const QString &filePath)
    : m_name(u"parcelwick-log-%1"_s.arg(connectionCounter.fetchAndAddRelaxed(1)))
    , m_filePath(filePath)
{
    try {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_name);
        if (!db.isValid())
            throw LogDatabaseError(
                u"Cannot open the log database %1: the SQLite driver of Qt (QSQLITE) is not installed"_s.arg(
                    m_filePath));
        db.setDatabaseName(m_filePath);
        db.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=10000"_s);
        createPrivately(m_filePath);
        if (!db.open())
            throw error(u"Cannot open the log database"_s, db.lastError());
        configure();
    } catch (...) {
        QSqlDatabase::removeDatabase(m_name);
        throw;
    }
}

LogConnection::~LogConnection()
{
    database().close();
    QSqlDatabase::removeDatabase(m_name);
}

void LogConnection::configure() const
{
    // The library's default would be exclusive locking, which shuts out every other connection.
    static const char *const pragmas[] = {
        "PRAGMA locking_mode = NORMAL", "PRAGMA cache_size = 10000", "PRAGMA synchronous = OFF",
        "PRAGMA journal_mode = DELETE", "PRAGMA foreign_keys = ON",  "PRAGMA busy_timeout = 10000",
    };
    for (const char *pragma : pragmas)
        exec(QString::fromLatin1(pragma), u"Cannot open the log database"_s);
}

void LogConnection::exec(const QString &statement, const QString &what) const
{
    QSqlQuery query(database());
    if (!query.exec(statement))
        throw error(what, query.lastError());
    query.finish();
}

void LogConnection::exec(QSqlQuery &query, const QString &what) const
{
    if (!query.exec())
        throw error(what, query.lastError());
    query.finish();
}

LogDatabaseError LogConnection::error(const QString &what, const QSqlError &cause) const
{
    return LogDatabaseError(u"%1 %2: %3"_s.arg(what, m_filePath, reason(cause)));
}

Transaction::Transaction(const LogConnection &connection, const QString &what)
    : m_connection(connection)
    , m_what(what)
{
    QSqlDatabase db = m_connection.database();
    if (!db.transaction())
        throw m_connection.error(m_what, db.lastError());
    m_open = true;
}

Transaction::~Transaction()
{
    if (m_open)
        m_connection.database().rollback();
}

void Transaction::commit()
{
    QSqlDatabase db = m_connection.database();
    if (!db.commit()) {
        const QSqlError cause = db.lastError();
        db.rollback();
        m_open = false;
        throw m_connection.error(m_what, cause);
    }
    m_open = false;
}

} // namespace parcelwick::log
