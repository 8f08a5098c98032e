#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace parcelwick::protocol {

// The delivery log's tables in parcelwick.sqlite, as the server writes them and `parcelwick-send
// log` (or anyone with sqlite3) reads them. Plain character arrays, so the Qt-free client shares
// them with the server. LOGS keeps the layout older readers know; MESSAGE_LOG beside it ties an
// attempt's row to its queued message; MESSAGE_OUTCOMES keeps what became of the messages that
// left the queue (GetMessage answers from it; no client reads it).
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

// What became of a message that left the queue, kept [MainTimer] KeepFinishedDays days.
namespace MessageOutcomes {
inline constexpr char Table[] = "MESSAGE_OUTCOMES";
inline constexpr char MessageId[] = "MESSAGE_ID";
inline constexpr char State[] = "STATE"; // "delivered" or "deleted"
inline constexpr char MsgType[] = "MSGTYPE";
inline constexpr char Recipient[] = "RECIPIENT";
inline constexpr char Subject[] = "SUBJECT";
inline constexpr char Attempts[] = "ATTEMPTS";
inline constexpr char LastError[] = "LAST_ERROR";
inline constexpr char QueuedAt[] = "QUEUED_AT"; // UTC, ISO 8601, as the other times
inline constexpr char LastAttemptAt[] = "LAST_ATTEMPT_AT";
inline constexpr char FinishedAt[] = "FINISHED_AT";
inline constexpr char LogId[] = "LOG_ID"; // the last attempt's Logs::Id
// Added later (the server adds them to an older table): whose the message was (NULL: root's),
// and for a message some recipients refused, who had it (one a line) and who refused it and why
// (recipient TAB reason, one a line).
inline constexpr char Owner[] = "OWNER";
inline constexpr char DeliveredTo[] = "DELIVERED_TO";
inline constexpr char Refused[] = "REFUSED";
inline constexpr char Create[] =
    "CREATE TABLE IF NOT EXISTS MESSAGE_OUTCOMES (MESSAGE_ID INTEGER PRIMARY KEY, "
    "STATE TEXT NOT NULL, MSGTYPE INTEGER, RECIPIENT TEXT, SUBJECT TEXT, ATTEMPTS INTEGER, "
    "LAST_ERROR TEXT, QUEUED_AT TEXT, LAST_ATTEMPT_AT TEXT, FINISHED_AT TEXT NOT NULL, "
    "LOG_ID INTEGER)";
// The statements the server runs, in the order of their bound values and read columns.
inline constexpr char Insert[] =
    "INSERT OR REPLACE INTO MESSAGE_OUTCOMES (MESSAGE_ID, STATE, MSGTYPE, RECIPIENT, SUBJECT, ATTEMPTS, "
    "LAST_ERROR, QUEUED_AT, LAST_ATTEMPT_AT, FINISHED_AT, LOG_ID, OWNER, DELIVERED_TO, REFUSED) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
inline constexpr char SelectById[] =
    "SELECT STATE, MSGTYPE, RECIPIENT, SUBJECT, ATTEMPTS, LAST_ERROR, QUEUED_AT, LAST_ATTEMPT_AT, FINISHED_AT, "
    "LOG_ID, OWNER, DELIVERED_TO, REFUSED FROM MESSAGE_OUTCOMES WHERE MESSAGE_ID = ?";
inline constexpr char DeleteFinishedBefore[] = "DELETE FROM MESSAGE_OUTCOMES WHERE FINISHED_AT < ?";
} // namespace MessageOutcomes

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
static_assert(mentionsAll(MessageOutcomes::Create,
                          {MessageOutcomes::Table, MessageOutcomes::MessageId, MessageOutcomes::State,
                           MessageOutcomes::MsgType, MessageOutcomes::Recipient, MessageOutcomes::Subject,
                           MessageOutcomes::Attempts, MessageOutcomes::LastError, MessageOutcomes::QueuedAt,
                           MessageOutcomes::LastAttemptAt, MessageOutcomes::FinishedAt, MessageOutcomes::LogId}));
static_assert(mentionsAll(MessageOutcomes::Insert,
                          {MessageOutcomes::Table, MessageOutcomes::MessageId, MessageOutcomes::Owner,
                           MessageOutcomes::DeliveredTo, MessageOutcomes::Refused}));
static_assert(mentionsAll(MessageOutcomes::SelectById, {MessageOutcomes::Table, MessageOutcomes::Owner,
                                                        MessageOutcomes::DeliveredTo, MessageOutcomes::Refused}));
static_assert(mentionsAll(MessageOutcomes::DeleteFinishedBefore,
                          {MessageOutcomes::Table, MessageOutcomes::FinishedAt}));

} // namespace LogSchema

} // namespace parcelwick::protocol
