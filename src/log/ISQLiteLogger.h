#pragma once

#include "protocol/LogSchema.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <concepts>
#include <functional>
#include <memory>

// Outcome of a delivery attempt; stored as its ordinal in LOGS.STATUS.
enum TSendStatus : int {
    statOK = parcelwick::protocol::LogSchema::Logs::StatusSent,
    statERR = parcelwick::protocol::LogSchema::Logs::StatusFailed
};
// Rows the log view shows. A value outside the four is ignored by TLogger::FilterLOG.
enum TFilterKind : int { fltNone = 0, fltEmail = 1, fltSMS = 2, fltErr = 3 };

// What a sender needs of the log: one row per delivery attempt. Held through SQLiteLoggerRef;
// the object ends when its last holder lets go.
class ISQLiteLogger {
public:
    static constexpr QUuid IID{0x0EA2E5A1, 0xC3BE, 0x46FA, 0xAD, 0x34, 0xD8, 0x50, 0xCA, 0x6E, 0x2F, 0x3D};

    virtual ~ISQLiteLogger() = default;
    // Each appends one row stamped with the local time. Throw LogDatabaseError; the row is lost then.
    virtual void InsertSMSLog(const QString &AText, TSendStatus AStatus) = 0;
    virtual void InsertEmailLog(const QString &AText, TSendStatus AStatus) = 0;
};

using SQLiteLoggerRef = std::shared_ptr<ISQLiteLogger>;

// The longest text a log row or an error line takes, in UTF-8 bytes; a gateway may answer with
// megabytes.
inline constexpr qsizetype MaxLogTextBytes = 64 * 1024;
// text, or its first MaxLogTextBytes bytes (never cut inside a character) and a note of its
// full size.
[[nodiscard]] QString boundedLogText(const QString &text);

// One row as it is written to LOGS; msgType 0 is e-mail, 1 SMS.
struct LogEntry {
    QDateTime when;
    int msgType = 0;
    TSendStatus status = statOK;
    QString text;
};

// Told about every row a logger writes, just before it is written (so also about a row the
// database then refuses): the headless program shows them on standard error.
using LogEcho = std::function<void(const LogEntry &)>;

// What a logger made for one delivery attempt adds to every row it writes: the ID of the
// queued message the attempt is for (0: none), which ties the row to it in MESSAGE_LOG, and who
// hears of each row.
struct LogContext {
    LogContext() = default;
    template <typename Echo>
    requires std::constructible_from<LogEcho, Echo>
    LogContext(Echo &&rowEcho, qint64 message = 0) // NOLINT: a bare echo is a context without a message
        : echo(std::forward<Echo>(rowEcho))
        , messageId(message)
    {
    }

    LogEcho echo;
    qint64 messageId = 0;
    QString account; // the account the attempt goes through, where there are several; kept with the tie
};

// The log database of a data folder.
inline QString logFilePath(const QString &dataFolder)
{
    return dataFolder + QStringLiteral("/parcelwick.sqlite");
}
