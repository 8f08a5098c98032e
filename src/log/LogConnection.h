#pragma once

#include <QSqlDatabase>
#include <QString>

class QSqlError;
class QSqlQuery;

namespace parcelwick::log {

class LogDatabaseError;

// One named QSqlDatabase connection to a log file, with the settings every log connection
// shares (normal locking, so other connections of this process can read and write between
// statements). Removed from Qt's registry when destroyed.
class LogConnection {
public:
    // Opens filePath, creating it when missing (0600, and so its journal). Throws LogDatabaseError
    // when it cannot be opened or is not a database; nothing is left registered then.
    explicit LogConnection(const QString &filePath);
    ~LogConnection();
    LogConnection(const LogConnection &) = delete;
    LogConnection &operator=(const LogConnection &) = delete;

    QSqlDatabase database() const { return QSqlDatabase::database(m_name, false); }
    const QString &name() const { return m_name; }
    const QString &filePath() const { return m_filePath; }

    // Runs one statement to its end. Throws LogDatabaseError with `what` and the database's reason.
    void exec(const QString &statement, const QString &what) const;
    // Runs an already prepared and bound query to its end; throws as exec() does.
    void exec(QSqlQuery &query, const QString &what) const;
    // The error to raise for a failed statement: `what`, the file and the database's reason.
    LogDatabaseError error(const QString &what, const QSqlError &cause) const;

private:
    void configure() const;

    QString m_name;
    QString m_filePath;
};

// A transaction on a log connection: begun when made, rolled back when left without commit().
class Transaction {
public:
    // Throws LogDatabaseError with `what` when the transaction cannot begin.
    Transaction(const LogConnection &connection, const QString &what);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    // Throws LogDatabaseError when the commit fails; the transaction is rolled back then.
    void commit();

private:
    const LogConnection &m_connection;
    QString m_what;
    bool m_open = false;
};

} // namespace parcelwick::log
