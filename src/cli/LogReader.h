#pragma once

#include "cli/CommandLine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace parcelwick::cli {

// One row of the delivery log (the LOGS table), with the message its attempt was for when the
// MESSAGE_LOG table links one.
struct LogRecord {
    std::int64_t id = 0;
    std::optional<std::int64_t> messageId;
    std::optional<std::int64_t> status; // 0 sent, 1 failed
    std::optional<std::int64_t> kind;   // MSGTYPE: 0 e-mail, 1 SMS
    std::string date;                   // DATA, as the server wrote it (its locale's format)
    std::string text;
    std::optional<std::string> at; // MESSAGE_LOG.AT: UTC, ISO 8601

    friend bool operator==(const LogRecord &, const LogRecord &) = default;
};

struct LogRead {
    std::vector<LogRecord> entries; // oldest first
    std::string error;              // not empty: the log could not be read; one line for the user
};

// The latest filter.count rows of the log file that pass filter. The file is opened read-only
// and never created; a file without MESSAGE_LOG (written by an older server) or even without
// LOGS is read as far as it goes. The rows are read into memory and the file let go before this
// returns, so no lock stays to hold up the server's writing. Waits for the server's own writing
// for at most BusyTimeoutMs.
[[nodiscard]] LogRead readLog(const std::string &file, const LogFilter &filter);

inline constexpr int BusyTimeoutMs = 2000;

} // namespace parcelwick::cli
