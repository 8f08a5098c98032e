#pragma once

#include "log/ISQLiteLogger.h"
#include "log/LogConnection.h"
#include "log/LogQuery.h"
#include "log/LogTableModel.h"

#include <QDateTime>
#include <QLocale>

// The delivery log of one data folder: its own connection to parcelwick.sqlite, the table, and
// the filtered view the log grid shows. Created freely; every instance has a connection of its
// own, and SQLite's file locking is all that coordinates them. Used on the main thread only.
class TLogger final : public ISQLiteLogger {
public:
    // Opens <dataFolder>/parcelwick.sqlite, creating the file and the table when missing; the
    // view starts closed. echo, when set, is told about every row inserted. Throws
    // LogDatabaseError when the file cannot be opened or used.
    explicit TLogger(const QString &dataFolder, LogEcho echo = {});
    ~TLogger() override;
    TLogger(const TLogger &) = delete;
    TLogger &operator=(const TLogger &) = delete;

    void InsertSMSLog(const QString &AText, TSendStatus AStatus) override;
    void InsertEmailLog(const QString &AText, TSendStatus AStatus) override;

    // Makes the view show the rows of a filter kind from now on, also after a close and open,
    // and opens it. A value outside the four changes nothing. Throws LogDatabaseError.
    void FilterLOG(TFilterKind AFltrKind);
    // Deletes every row, then reads the view again. Throws LogDatabaseError.
    void ClearLOG();
    // The view for the log grid; owned by this logger.
    LogTableModel *DataSrc() { return &FLOGDataSource; }

    // The text stored in DATA: the locale's short date, a blank and its long time; the date
    // alone at exactly midnight.
    static QString timeStamp(const QDateTime &when, const QLocale &locale);

    static const QString CreateTableStatement;

private:
    void insertLog(int msgType, const QString &rawText, TSendStatus status);

    LogEcho m_echo;
    LogConnection FDCMainConnection;
    LogQuery FDQLogs;
    LogTableModel FLOGDataSource;
};
