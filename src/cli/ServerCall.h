#pragma once

#include "cli/CommandLine.h"
#include "cli/ExitCode.h"

#include <string>
#include <string_view>

// How a call ended, for the user: the exit code and, unless the message was queued, one line.
struct CallOutcome {
    ExitCode code = ExitCode::Queued;
    std::string message;
};

// Connects to the session bus (the address libdbus finds in the environment) and calls the
// automation object under its well-known name, so the bus starts a registered server that is
// not running. Waits at most timeoutMs for the reply. The arguments must be valid UTF-8 without
// NUL, as parseCommandLine() leaves them.
[[nodiscard]] CallOutcome callServer(const SendCall &call, int timeoutMs);

// What an error reply, or the error libdbus put in its place, means for the user.
[[nodiscard]] CallOutcome outcomeOf(std::string_view errorName, std::string_view errorText, int timeoutMs);
