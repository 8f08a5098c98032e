#pragma once

#include "cli/CommandLine.h"
#include "cli/ExitCode.h"

#include <QProcessEnvironment>

class QDBusMessage;

// How a call ended, for the user: the exit code and, unless the message was queued, one line.
struct CallOutcome {
    ExitCode code = ExitCode::Queued;
    QString message;
};

// Connects to the session bus and calls the automation object under its well-known name, so
// the bus starts a registered server that is not running. Waits at most timeoutMs for the
// reply. environment only explains a missing bus; the connection uses the process's own.
[[nodiscard]] CallOutcome callServer(const SendCall &call, int timeoutMs, const QProcessEnvironment &environment);

// What a reply (or the error that stood in for it) means for the user.
[[nodiscard]] CallOutcome outcomeOf(const QDBusMessage &reply, int timeoutMs);
