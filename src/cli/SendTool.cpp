#include "cli/SendTool.h"

#include "cli/CommandLine.h"
#include "cli/ServerCall.h"

#include <cstddef>
#include <ostream>
#include <string_view>

namespace {
constexpr char ProgramName[] = "parcelwick-send";

int report(std::ostream &err, ExitCode code, const std::string &line)
{
    // One line, also when the server's error text has several.
    std::string text = std::string(ProgramName) + ": ";
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n')
            ++i;
        text += line[i] == '\r' || line[i] == '\n' ? ' ' : line[i];
    }
    text += '\n';
    // Written at once, so lines of programs sharing the terminal do not interleave.
    err.write(text.data(), static_cast<std::streamsize>(text.size()));
    err.flush();
    return static_cast<int>(code);
}

int print(std::ostream &out, std::string_view text)
{
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    return static_cast<int>(ExitCode::Queued);
}
} // namespace

int runSendTool(const std::vector<std::string> &arguments, int inputFd, std::ostream &out, std::ostream &err)
{
    const Command command = parseCommandLine(arguments, inputFd);
    switch (command.action) {
    case Command::Action::Help:
        return print(out, usageText());
    case Command::Action::Version:
        return print(out, std::string(ProgramName) + ' ' + PARCELWICK_VERSION + '\n');
    case Command::Action::UsageError:
        return report(err, ExitCode::Usage, command.error + " (see parcelwick-send --help)");
    case Command::Action::Send:
        break;
    }

    const CallOutcome outcome = callServer(command.call, command.timeoutMs);
    if (outcome.code == ExitCode::Queued)
        return static_cast<int>(ExitCode::Queued);
    return report(err, outcome.code, outcome.message);
}
