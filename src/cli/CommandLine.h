#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parcelwick::cli {

// One call of the queue interface: the method, its string arguments (UTF-8) in order and, for
// QueueMail, the attachment paths that follow them as an array of strings; for
// QueueMailWithFiles the absolute paths of the files, which are opened and handed over as the
// call is made.
struct SendCall {
    std::string method;
    std::vector<std::string> arguments;
    std::optional<std::vector<std::string>> attachments;

    friend bool operator==(const SendCall &, const SendCall &) = default;
};

// Which rows of the delivery log to show.
struct LogFilter {
    enum class Kind { Any, Mail, Sms };

    bool errorsOnly = false;
    Kind kind = Kind::Any;
    int count = DefaultCount; // the latest this many rows that pass the filter

    static constexpr int DefaultCount = 20;
    static constexpr int MaxCount = 100000;

    friend bool operator==(const LogFilter &, const LogFilter &) = default;
};

// What the command line asks parcelwick-send to do.
struct Command {
    enum class Action { Send, Status, Queue, Log, Release, Delete, Help, Version, UsageError };

    Action action = Action::UsageError;
    SendCall call;                    // Send
    bool quiet = false;               // Send: do not print the new message's ID
    std::optional<int> waitSeconds;   // Send: wait this long for the message's delivery
    std::int64_t id = 0;              // Status, Release, Delete: the message meant
    LogFilter log;                    // Log
    bool json = false;                // Status, Queue, Log: print JSON
    int timeoutMs = DefaultTimeoutMs; // all but Log: the longest wait for each reply of the server
    // All but Log: "session" for --user, "system" for --system (PARCELWICK_BUS's words); empty:
    // neither, and PARCELWICK_BUS or the automatic choice decides
    std::string instance;
    std::string error; // UsageError: one line for the user

    static constexpr int DefaultTimeoutMs = 30000;
    static constexpr int DefaultWaitSeconds = 300;
    static constexpr int MaxWaitSeconds = 86400;
};

// Reads the arguments (without the program name; raw bytes, which must be UTF-8) into a command.
// Input is untrusted: every fault becomes a UsageError naming it, also an option that does not
// apply to the command. Fields the server would cut short, text a D-Bus string cannot carry (a
// NUL byte) and attachments that are not readable files now are refused here, before anything
// is sent. inputFd is read with read(2), to its end, only when BODY is "-" and everything else
// is valid, so a usage error never waits on a terminal; a descriptor that cannot be read (-1,
// closed) is a UsageError then.
[[nodiscard]] Command parseCommandLine(const std::vector<std::string> &arguments, int inputFd);

// The --help text, ending with a line break.
[[nodiscard]] std::string_view usageText();

// A file handed over open, as the queue's attachment field counts it.
struct HandedFile {
    std::string name; // as the mail shows it
    std::uint64_t size = 0;
};
// The bytes the queue's attachment field takes for these files (protocol::CopiesTokenBytes
// tells the form); 0 for none.
[[nodiscard]] std::size_t handedFieldBytes(const std::vector<HandedFile> &files);

} // namespace parcelwick::cli
