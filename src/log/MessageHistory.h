#pragma once

#include "log/ISQLiteLogger.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace parcelwick::log {

class LogConnection;

// One logged attempt of a message: its LOGS row and what it said.
struct LoggedAttempt {
    qint64 logId = 0;
    TSendStatus status = statOK;
    QString text;
    QDateTime at;    // UTC
    QString account; // the account it went through, where there are several; empty otherwise
};

// What became of a message that has left the queue.
struct MessageOutcome {
    enum class End { Delivered, Deleted };

    qint64 messageId = 0;
    End end = End::Delivered;
    qint32 typ = 0;
    QString recipient;
    QString subject;
    qint32 attempts = 0; // the failure counter when it left
    QString lastError;
    QDateTime queuedAt;      // invalid: not known
    QDateTime lastAttemptAt; // invalid: never attempted
    QDateTime finishedAt;
    qint64 logId = 0;  // the attempt that delivered it; 0 for a deleted message
    quint32 owner = 0; // the Unix user who queued it (the machine's instance); 0: root, or not kept
    // Of a message some recipients refused for good: who has it, and who was refused and why
    // (one line each). Empty otherwise, and in rows of older versions.
    QStringList deliveredTo;
    QList<std::pair<QString, QString>> refused;

    friend bool operator==(const MessageOutcome &, const MessageOutcome &) = default;
};

// The message side of the log file, beside LOGS (whose definition older readers rely on, so it
// is left as it is): MESSAGE_LOG ties each attempt's LOGS row to the ID of its queued message,
// and MESSAGE_OUTCOMES keeps what became of the messages that left the queue. Both tables are
// created when missing, so a log file of an older version gains them on first use. Every
// method throws LogDatabaseError.
class MessageHistory {
public:
    explicit MessageHistory(const LogConnection &connection)
        : m_connection(connection)
    {
    }

    // Creates the two tables when missing.
    void createTables() const;
    // Ties the LOGS row logId to messageId; at is when the attempt was logged, account the
    // account it went through (empty: the only one).
    void link(qint64 logId, qint64 messageId, const QDateTime &at, const QString &account = {}) const;
    // The logged attempts of a message, oldest first. Rows that the log's clear command took
    // are gone from here too.
    QList<LoggedAttempt> attempts(qint64 messageId) const;
    // Keeps the outcome of a message, replacing one kept before.
    void recordOutcome(const MessageOutcome &outcome) const;
    std::optional<MessageOutcome> outcome(qint64 messageId) const;
    // Forgets the outcomes of messages that finished before `before`; returns how many.
    int pruneOutcomes(const QDateTime &before) const;
    // Drops the ties of every LOGS row; part of clearing the log.
    void clearLinks() const;

    // The form every time of these tables is stored in: UTC, ISO 8601, whole seconds, so
    // that text order is time order.
    static QString storedTime(const QDateTime &when);
    static QDateTime readTime(const QString &text);

private:
    // A column a table of an older version lacks; names are ours, never outside input.
    void addColumnWhenMissing(const QString &table, const QString &column, const QString &type) const;

    const LogConnection &m_connection;
};

} // namespace parcelwick::log
