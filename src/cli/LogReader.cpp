#include "cli/LogReader.h"

#include "protocol/LogSchema.h"

#include <sqlite3.h>

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <type_traits>

#include <sys/stat.h>

using namespace parcelwick::protocol;

namespace parcelwick::cli {

namespace {
// libsqlite3 is loaded when the log is first read, not at every start: the other commands never
// need it, and loading it cost each message sent a noticeable part of its time.
struct SqliteApi {
#define PARCELWICK_SQLITE_FUNCTION(name) decltype(&::sqlite3_##name) name = nullptr;
    PARCELWICK_SQLITE_FUNCTION(bind_int)
    PARCELWICK_SQLITE_FUNCTION(bind_text)
    PARCELWICK_SQLITE_FUNCTION(busy_timeout)
    PARCELWICK_SQLITE_FUNCTION(close_v2)
    PARCELWICK_SQLITE_FUNCTION(column_bytes)
    PARCELWICK_SQLITE_FUNCTION(column_int64)
    PARCELWICK_SQLITE_FUNCTION(column_text)
    PARCELWICK_SQLITE_FUNCTION(column_type)
    PARCELWICK_SQLITE_FUNCTION(errmsg)
    PARCELWICK_SQLITE_FUNCTION(exec)
    PARCELWICK_SQLITE_FUNCTION(finalize)
    PARCELWICK_SQLITE_FUNCTION(open_v2)
    PARCELWICK_SQLITE_FUNCTION(prepare_v2)
    PARCELWICK_SQLITE_FUNCTION(step)
#undef PARCELWICK_SQLITE_FUNCTION
    std::string error; // not empty: the library cannot be used
};

const SqliteApi &sqlite()
{
    static const SqliteApi api = [] {
        SqliteApi loaded;
        void *library = ::dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char *why = ::dlerror();
            loaded.error = std::string("libsqlite3 cannot be loaded: ") + (why ? why : "unknown error");
            return loaded;
        }
        bool complete = true;
        const auto bind = [&](auto &slot, const char *symbol) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(library, symbol));
            complete = complete && slot != nullptr;
        };
        bind(loaded.bind_int, "sqlite3_bind_int");
        bind(loaded.bind_text, "sqlite3_bind_text");
        bind(loaded.busy_timeout, "sqlite3_busy_timeout");
        bind(loaded.close_v2, "sqlite3_close_v2");
        bind(loaded.column_bytes, "sqlite3_column_bytes");
        bind(loaded.column_int64, "sqlite3_column_int64");
        bind(loaded.column_text, "sqlite3_column_text");
        bind(loaded.column_type, "sqlite3_column_type");
        bind(loaded.errmsg, "sqlite3_errmsg");
        bind(loaded.exec, "sqlite3_exec");
        bind(loaded.finalize, "sqlite3_finalize");
        bind(loaded.open_v2, "sqlite3_open_v2");
        bind(loaded.prepare_v2, "sqlite3_prepare_v2");
        bind(loaded.step, "sqlite3_step");
        if (!complete)
            loaded.error = "libsqlite3 lacks a function this program needs";
        return loaded;
    }();
    return api;
}
} // namespace

namespace {
struct DatabaseCloser {
    // close_v2: the handle goes once its last statement is finalized, and every statement is.
    void operator()(sqlite3 *db) const { sqlite().close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt *statement) const { sqlite().finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

LogRead failure(const std::string &file, sqlite3 *db)
{
    return {{}, "cannot read the log " + file + ": " + (db ? sqlite().errmsg(db) : "out of memory")};
}

std::optional<std::int64_t> integerColumn(sqlite3_stmt *statement, int column)
{
    if (sqlite().column_type(statement, column) != SQLITE_INTEGER)
        return std::nullopt;
    return sqlite().column_int64(statement, column);
}

std::string textColumn(sqlite3_stmt *statement, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite().column_text(statement, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite().column_bytes(statement, column))) : std::string();
}

// Whether the database holds a table of this name; nothing when that cannot be told.
std::optional<bool> hasTable(sqlite3 *db, const char *name)
{
    sqlite3_stmt *raw = nullptr;
    if (sqlite().prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE", -1,
                            &raw, nullptr) != SQLITE_OK)
        return std::nullopt;
    const Statement statement(raw);
    sqlite().bind_text(raw, 1, name, -1, SQLITE_STATIC);
    const int step = sqlite().step(raw);
    if (step != SQLITE_ROW && step != SQLITE_DONE)
        return std::nullopt;
    return step == SQLITE_ROW;
}

// table.column, as a statement names a column of a join.
std::string column(const char *table, const char *name)
{
    return std::string(table) + '.' + name;
}

// " AND column = value": a condition on one of LOGS's codes.
std::string andEquals(const char *name, int value)
{
    return std::string(" AND ") + name + " = " + std::to_string(value);
}

// Selects id, message ID, status, kind, date, text and time of the tie, in this order; without
// MESSAGE_LOG (an older server's file) the two of the tie are NULL.
std::string selectStatement(bool linked, const LogFilter &filter)
{
    namespace Logs = LogSchema::Logs;
    namespace MessageLog = LogSchema::MessageLog;
    const std::string id = column(Logs::Table, Logs::Id);
    std::string sql = "SELECT " + id + ", " + (linked ? column(MessageLog::Table, MessageLog::MessageId) : "NULL") +
                      ", " + Logs::Status + ", " + Logs::MsgType + ", " + Logs::Date + ", " + Logs::Text + ", " +
                      (linked ? column(MessageLog::Table, MessageLog::At) : "NULL") + " FROM " + Logs::Table;
    if (linked)
        sql += std::string(" LEFT JOIN ") + MessageLog::Table + " ON " + column(MessageLog::Table, MessageLog::LogId) +
               " = " + id;
    sql += " WHERE 1";
    if (filter.errorsOnly)
        sql += andEquals(Logs::Status, Logs::StatusFailed);
    if (filter.kind == LogFilter::Kind::Mail)
        sql += andEquals(Logs::MsgType, Logs::MsgTypeEmail);
    else if (filter.kind == LogFilter::Kind::Sms)
        sql += andEquals(Logs::MsgType, Logs::MsgTypeSms);
    // The latest rows, newest first; they are turned around once read.
    return sql + " ORDER BY " + id + " DESC LIMIT ?";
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

    if (!sqlite().error.empty())
        return {{}, "cannot read the log " + file + ": " + sqlite().error};
    sqlite3 *raw = nullptr;
    // Read-only and without SQLITE_OPEN_CREATE: a file that is not there is never made.
    const int opened = sqlite().open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const Database db(raw);
    if (opened != SQLITE_OK)
        return failure(file, raw);
    sqlite().busy_timeout(raw, BusyTimeoutMs);

    // Every read below belongs to one transaction: the tables looked up are the ones read.
    if (sqlite().exec(raw, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return failure(file, raw);
    LogRead read;
    const std::optional<bool> logs = hasTable(raw, LogSchema::Logs::Table);
    const std::optional<bool> links = logs.value_or(false) ? hasTable(raw, LogSchema::MessageLog::Table) : false;
    if (!logs || !links) {
        read = failure(file, raw);
    } else if (*logs) {
        sqlite3_stmt *rawStatement = nullptr;
        if (sqlite().prepare_v2(raw, selectStatement(*links, filter).c_str(), -1, &rawStatement, nullptr) !=
            SQLITE_OK) {
            read = failure(file, raw);
        } else {
            const Statement statement(rawStatement);
            sqlite().bind_int(rawStatement, 1, filter.count);
            int step = SQLITE_ROW;
            while ((step = sqlite().step(rawStatement)) == SQLITE_ROW) {
                LogRecord entry;
                entry.id = sqlite().column_int64(rawStatement, 0);
                entry.messageId = integerColumn(rawStatement, 1);
                entry.status = integerColumn(rawStatement, 2);
                entry.kind = integerColumn(rawStatement, 3);
                entry.date = textColumn(rawStatement, 4);
                entry.text = textColumn(rawStatement, 5);
                if (sqlite().column_type(rawStatement, 6) != SQLITE_NULL)
                    entry.at = textColumn(rawStatement, 6);
                read.entries.push_back(std::move(entry));
            }
            if (step != SQLITE_DONE)
                read = failure(file, raw);
        }
    }
    // Ends the read transaction at once; closing does so too, this only keeps the order plain.
    sqlite().exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    std::reverse(read.entries.begin(), read.entries.end());
    return read;
}

} // namespace parcelwick::cli
