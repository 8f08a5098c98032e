#include "cli/LogReader.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/stat.h>

namespace {
struct DatabaseCloser {
    // close_v2: the handle goes once its last statement is finalized, and every statement is.
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

LogRead failure(const std::string &file, sqlite3 *db)
{
    return {{}, "cannot read the log " + file + ": " + (db ? sqlite3_errmsg(db) : "out of memory")};
}

std::optional<std::int64_t> integerColumn(sqlite3_stmt *statement, int column)
{
    if (sqlite3_column_type(statement, column) != SQLITE_INTEGER)
        return std::nullopt;
    return sqlite3_column_int64(statement, column);
}

std::string textColumn(sqlite3_stmt *statement, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))) : std::string();
}

// Whether the database holds a table of this name; nothing when that cannot be told.
std::optional<bool> hasTable(sqlite3 *db, const char *name)
{
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE", -1, &raw,
                           nullptr) != SQLITE_OK)
        return std::nullopt;
    const Statement statement(raw);
    sqlite3_bind_text(raw, 1, name, -1, SQLITE_STATIC);
    const int step = sqlite3_step(raw);
    if (step != SQLITE_ROW && step != SQLITE_DONE)
        return std::nullopt;
    return step == SQLITE_ROW;
}

std::string selectStatement(bool linked, const LogFilter &filter)
{
    std::string sql = linked ? "SELECT LOGS.id, MESSAGE_LOG.MESSAGE_ID, STATUS, MSGTYPE, DATA, TEXT, MESSAGE_LOG.AT "
                               "FROM LOGS LEFT JOIN MESSAGE_LOG ON MESSAGE_LOG.LOG_ID = LOGS.id"
                             : "SELECT LOGS.id, NULL, STATUS, MSGTYPE, DATA, TEXT, NULL FROM LOGS";
    sql += " WHERE 1";
    if (filter.errorsOnly)
        sql += " AND STATUS = 1";
    if (filter.kind == LogFilter::Kind::Mail)
        sql += " AND MSGTYPE = 0";
    else if (filter.kind == LogFilter::Kind::Sms)
        sql += " AND MSGTYPE = 1";
    // The latest rows, newest first; they are turned around once read.
    return sql + " ORDER BY LOGS.id DESC LIMIT ?";
}
} // namespace

LogRead readLog(const std::string &file, const LogFilter &filter)
{
    // Told apart from other faults, since it is the common one: the server has not run here yet,
    // or the data folder is another than meant.
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 && errno == ENOENT)
        return {{},
                "there is no log file " + file +
                    " (Parcelwick writes it when it first starts; "
                    "PARCELWICK_HOME names another data folder)"};

    sqlite3 *raw = nullptr;
    // Read-only and without SQLITE_OPEN_CREATE: a file that is not there is never made.
    const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const Database db(raw);
    if (opened != SQLITE_OK)
        return failure(file, raw);
    sqlite3_busy_timeout(raw, BusyTimeoutMs);

    // Every read below belongs to one transaction: the tables looked up are the ones read.
    if (sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return failure(file, raw);
    LogRead read;
    const std::optional<bool> logs = hasTable(raw, "LOGS");
    const std::optional<bool> links = logs.value_or(false) ? hasTable(raw, "MESSAGE_LOG") : false;
    if (!logs || !links) {
        read = failure(file, raw);
    } else if (*logs) {
        sqlite3_stmt *rawStatement = nullptr;
        if (sqlite3_prepare_v2(raw, selectStatement(*links, filter).c_str(), -1, &rawStatement, nullptr) != SQLITE_OK) {
            read = failure(file, raw);
        } else {
            const Statement statement(rawStatement);
            sqlite3_bind_int(rawStatement, 1, filter.count);
            int step = SQLITE_ROW;
            while ((step = sqlite3_step(rawStatement)) == SQLITE_ROW) {
                LogRecord entry;
                entry.id = sqlite3_column_int64(rawStatement, 0);
                entry.messageId = integerColumn(rawStatement, 1);
                entry.status = integerColumn(rawStatement, 2);
                entry.kind = integerColumn(rawStatement, 3);
                entry.date = textColumn(rawStatement, 4);
                entry.text = textColumn(rawStatement, 5);
                if (sqlite3_column_type(rawStatement, 6) != SQLITE_NULL)
                    entry.at = textColumn(rawStatement, 6);
                read.entries.push_back(std::move(entry));
            }
            if (step != SQLITE_DONE)
                read = failure(file, raw);
        }
    }
    // Ends the read transaction at once; closing does so too, this only keeps the order plain.
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    std::reverse(read.entries.begin(), read.entries.end());
    return read;
}
