#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace parcelwick::protocol {

// The delivery log's tables in parcelwick.sqlite, as the server writes them and `parcelwick-send
// log` (or anyone with sqlite3) reads them. Plain character arrays, so the Qt-free client shares
// them with the server. LOGS keeps the layout older readers know; MESSAGE_LOG beside it ties an
// attempt's row to its queued message. (MESSAGE_OUTCOMES, which GetMessage answers from, is the
// server's alone.)
namespace LogSchema {

// One row per delivery attempt.
namespace Logs {
inline constexpr char Table[] = "LOGS";
inline constexpr char Id[] = "id";
inline constexpr char Status[] = "STATUS";   // StatusSent or StatusFailed
inline constexpr char MsgType[] = "MSGTYPE"; // MsgTypeEmail or MsgTypeSms
inline constexpr char Text[] = "TEXT";       // what the attempt came to, as the server wrote it
inline constexpr char Date[] = "DATA";       // local time, in the server's locale's format
inline constexpr char Create[] = "CREATE TABLE IF NOT EXISTS LOGS (id INTEGER PRIMARY KEY UNIQUE,"
                                 "STATUS INTEGER,MSGTYPE INTEGER, TEXT STRING (1024),DATA DATETIME);";

inline constexpr int StatusSent = 0;
inline constexpr int StatusFailed = 1;
inline constexpr int MsgTypeEmail = 0;
inline constexpr int MsgTypeSms = 1;
} // namespace Logs

// The queued message each attempt was for; rows logged before this table, or for no message,
// have none.
namespace MessageLog {
inline constexpr char Table[] = "MESSAGE_LOG";
inline constexpr char LogId[] = "LOG_ID"; // the row's Logs::Id
inline constexpr char MessageId[] = "MESSAGE_ID";
inline constexpr char At[] = "AT"; // when the attempt was logged: UTC, ISO 8601
// The account the attempt went through, where the settings have several (added later: the
// server adds the column to an older table; NULL when not known or there is one account).
inline constexpr char Account[] = "ACCOUNT";
inline constexpr char Create[] = "CREATE TABLE IF NOT EXISTS MESSAGE_LOG (LOG_ID INTEGER PRIMARY KEY, "
                                 "MESSAGE_ID INTEGER NOT NULL, AT TEXT)";
inline constexpr char CreateIndex[] = "CREATE INDEX IF NOT EXISTS MESSAGE_LOG_BY_MESSAGE ON MESSAGE_LOG (MESSAGE_ID)";
} // namespace MessageLog

// Whether statement names each of words: keeps the definitions above in step with the names.
constexpr bool mentionsAll(std::string_view statement, std::initializer_list<std::string_view> words)
{
    for (const std::string_view word : words) {
        bool found = false;
        for (std::size_t at = 0; !found && at + word.size() <= statement.size(); ++at)
            found = statement.substr(at, word.size()) == word;
        if (!found)
            return false;
    }
    return true;
}
static_assert(mentionsAll(Logs::Create, {Logs::Table, Logs::Id, Logs::Status, Logs::MsgType, Logs::Text, Logs::Date}));
static_assert(mentionsAll(MessageLog::Create,
                          {MessageLog::Table, MessageLog::LogId, MessageLog::MessageId, MessageLog::At}));
static_assert(mentionsAll(MessageLog::CreateIndex, {MessageLog::Table, MessageLog::MessageId}));

} // namespace LogSchema

} // namespace parcelwick::protocol
