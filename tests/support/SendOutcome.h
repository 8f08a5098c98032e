#pragma once

#include "log/ISQLiteLogger.h"
#include "queue/QueueTable.h"

#include "support/LogFile.h"

#include <QStringList>

// What a send left behind, in a shape a test compares in one line. Tests that use this link
// the queue library.

// Every attempt the data folder's log holds: message type, status and text, oldest first.
inline QList<QVariantList> loggedAttempts(const QString &dataFolder)
{
    return LogFile(logFilePath(dataFolder)).rows(QStringLiteral("SELECT msgtype, status, text FROM LOGS ORDER BY id"));
}

// "recipient:failures" for every row of the queue, in queue order.
inline QStringList queueSummary(const parcelwick::queue::QueueTable &table)
{
    QStringList out;
    for (int i = 0; i < table.rowCount(); ++i)
        out << QString::fromUtf8(table.row(i).adresat) + u':' + QString::number(table.row(i).status);
    return out;
}
