#pragma once

#include "log/ISQLiteLogger.h"
#include "log/LogConnection.h"
#include "log/LogQuery.h"
#include "log/LogTableModel.h"
#include "log/MessageHistory.h"

#include <QDateTime>
#include <QLocale>

// The delivery log of one data folder: its own connection to parcelwick.sqlite, the table, and
// the filtered view the log grid shows. Created freely; every instance has a connection of its
// own, and SQLite's file locking is all that coordinates them. Used on the main thread only.
class TLogger final : public ISQLiteLogger {
public:
    // Opens <dataFolder>/parcelwick.sqlite, creating the file and the tables when missing; the
    // view starts closed. The context's echo, when set, is told about every row inserted; its
    // message ID, when set, is tied to every row inserted, in the same transaction. Throws
    // LogDatabaseError when the file cannot be opened or used.
    explicit TLogger(const QString &dataFolder, LogContext context = {});
    ~TLogger() override;
    TLogger(const TLogger &) = delete;
    TLogger &operator=(const TLogger &) = delete;

    void InsertSMSLog(const QString &AText, TSendStatus AStatus) override;
    void InsertEmailLog(const QString &AText, TSendStatus AStatus) override;
    // A row for an attempt at the message messageId that no sender logged (msgType 0 e-mail,
    // 1 SMS), tied to that message.
    void insertAttemptLog(qint64 messageId, int msgType, const QString &text, TSendStatus status);

    // Makes the view show the rows of a filter kind from now on, also after a close and open,
    // and opens it. A value outside the four changes nothing. Throws LogDatabaseError.
    void FilterLOG(TFilterKind AFltrKind);
    // Deletes every row and its tie to a message, then reads the view again. Throws
    // LogDatabaseError.
    void ClearLOG();
    // The view for the log grid; owned by this logger.
    parcelwick::log::LogTableModel *DataSrc() { return &FLOGDataSource; }
    // The messages' side of the same file.
    const parcelwick::log::MessageHistory &history() const { return m_history; }

    // The text stored in DATA: the locale's short date, a blank and its long time; the date
    // alone at exactly midnight.
    static QString timeStamp(const QDateTime &when, const QLocale &locale);

    static const QString CreateTableStatement;

private:
    void insertLog(int msgType, const QString &rawText, TSendStatus status, qint64 messageId);

    LogContext m_context;
    parcelwick::log::LogConnection FDCMainConnection;
    parcelwick::log::MessageHistory m_history;
    parcelwick::log::LogQuery FDQLogs;
    parcelwick::log::LogTableModel FLOGDataSource;
};
