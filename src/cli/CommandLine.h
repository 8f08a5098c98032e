#pragma once

#include <string>
#include <string_view>
#include <vector>

// One call of the automation interface: the method and its string arguments (UTF-8) in order.
struct SendCall {
    std::string method;
    std::vector<std::string> arguments;

    friend bool operator==(const SendCall &, const SendCall &) = default;
};

// What the command line asks parcelwick-send to do.
struct Command {
    enum class Action { Send, Help, Version, UsageError };

    Action action = Action::UsageError;
    SendCall call;                    // Send
    int timeoutMs = DefaultTimeoutMs; // Send: the longest wait for the server's reply
    std::string error;                // UsageError: one line for the user

    static constexpr int DefaultTimeoutMs = 30000;
};

// Reads the arguments (without the program name; raw bytes, which must be UTF-8) into a call.
// Input is untrusted: every fault becomes a UsageError naming it. Fields the server would cut
// short, text a D-Bus string cannot carry (a NUL byte) and attachments that are not readable
// files now are refused here, before anything is sent. inputFd is read with read(2), to its
// end, only when BODY is "-" and everything else is valid, so a usage error never waits on a
// terminal; a descriptor that cannot be read (-1, closed) is a UsageError then.
[[nodiscard]] Command parseCommandLine(const std::vector<std::string> &arguments, int inputFd);

// The --help text, ending with a line break.
[[nodiscard]] std::string_view usageText();
