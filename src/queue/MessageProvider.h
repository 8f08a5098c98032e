#pragma once

#include "config/MailConfig.h"
#include "config/PromoSMSConfig.h"
#include "config/SerwerSMSConfig.h"
#include "log/ISQLiteLogger.h"
#include "queue/QueueStore.h"
#include "queue/QueueTable.h"
#include "queue/QueueTableModel.h"

#include <QObject>

#include <functional>
#include <memory>

class IPrompter;
class LogTableModel;
class TLogger;

// The model of the running program: the message queue and the operations through which the
// automation interface and the window change it.
class TMessageProvider : public QObject {
    Q_OBJECT
public:
    // Opens the log, reads the settings and loads the queue kept in dataFolder. Throws
    // LogDatabaseError when the log cannot be opened and QueueFileError when the queue cannot be
    // read; nothing on disk is changed then.
    TMessageProvider(const QString &dataFolder, IPrompter &prompter, QObject *parent = nullptr);
    ~TMessageProvider() override;

    // Appends a message (text fields cut to their sizes) and puts the cursor on the first row.
    // The row is written to the journal before this returns; whenStored() tells when it is
    // flushed. Throws QueueFileError when it cannot be written; the queue is unchanged then.
    void AppendMsg(int ATyp, int AStatus, const QString &AText, const QString &AAdresat, const QString &ATemat,
                   const QString &AAttach);
    // Deletes the current row, after asking when AConfirm is true. No-op at end of data.
    void DeleteCurrentMsg(bool AConfirm);
    // Moves the current row to the end with its failure counter raised. No-op at end of data.
    void MsgMoveToLast();

    // Calls done once every change made so far is on disk (empty text) or failed to get there.
    void whenStored(std::function<void(const QString &error)> done);
    // Runs the pending flush now, so every waiting caller is answered before the program ends.
    void flushStored() { m_store.syncWaiting(); }
    // Writes the whole queue to PWTable.dat; the explicit save of a normal end. Throws
    // QueueFileError; the journal then still holds every change.
    void SaveMsgTable();
    // Writes back what the three settings objects changed, in their order; a failure is
    // reported through the prompter and the next object is still saved. False on any failure.
    [[nodiscard]] bool SaveSettings();

    // The log view's operations (see TLogger); each throws LogDatabaseError.
    void ClearLog();
    void FilterEmail();
    void FilterSMS();
    void FilterErrors();
    void FilterClear();
    // The log view for the window's log grid.
    LogTableModel *GetLOGDataSource();

    QueueTable &msgTable() { return FDMsgMemTable; }
    QueueTableModel *MsgDataSource() { return &FMsgDataSource; }

private:
    // Declared first: opened before the settings are read, and released after everything else.
    SQLiteLoggerRef Logger;

public:
    // The settings this program runs with; the main window makes them Load() again after the
    // configuration dialog has written the file.
    std::unique_ptr<TMailConfig> MailConfig;
    std::unique_ptr<TPromoSMSConfig> PromoSMSConfig;
    std::unique_ptr<TSerwerSMSConfig> SerwerSMSConfig;

private:
    void CreateMsgFields();
    void LoadMsgTable();
    void DeleteMsg();
    TLogger &logObject();

    IPrompter &m_prompter;
    QueueStore m_store;
    QueueTable FDMsgMemTable;
    QueueTableModel FMsgDataSource;
};
