#include "cli/SendTool.h"

#include "cli/CommandLine.h"
#include "cli/DeliveryWait.h"
#include "cli/LogReader.h"
#include "cli/Output.h"
#include "cli/Paths.h"
#include "cli/ServerCall.h"
#include "clienttext/CommonRequests.h"
#include "clienttext/ReaderText.h"
#include "clienttext/TerminalText.h"
#include "clienttext/TextSink.h"

#include <cstddef>
#include <string_view>

using namespace parcelwick::clienttext;

namespace parcelwick::cli {

using parcelwick::busclient::InstanceChoice;

namespace {
constexpr char ProgramName[] = "parcelwick-send";

// One line on err, also when the text (the server's, say) has several; it is shown escaped.
void note(TextSink &err, std::string_view line)
{
    err.write(diagnosticLine(ProgramName, line));
}

int report(TextSink &err, ExitCode code, std::string_view line)
{
    note(err, line);
    return static_cast<int>(code);
}

int finish(TextSink &err, const CallOutcome &outcome)
{
    if (outcome.code == ExitCode::Queued)
        return static_cast<int>(ExitCode::Queued);
    return report(err, outcome.code, outcome.message);
}

int print(TextSink &out, std::string_view text)
{
    out.write(text);
    return static_cast<int>(ExitCode::Queued);
}

// A message queued for a channel the server's settings do not configure waits there: said on
// err, as the message is queued all the same. An answer that does not come tells nothing.
void warnWithoutChannel(ServerLink &link, std::int64_t id, int timeoutMs, TextSink &err)
{
    MessageFields info;
    if (const CallOutcome outcome = link.getMessage(id, timeoutMs, info); outcome.code != ExitCode::Queued)
        return;
    if (const std::optional<std::string> reason = textValue(info, "no_channel"))
        note(err, "warning: message " + std::to_string(id) + " is queued, but " + *reason);
}

int send(const Command &command, InstanceChoice instance, TextSink &out, TextSink &err)
{
    ServerLink link;
    if (CallOutcome outcome = link.connect(instance); outcome.code != ExitCode::Queued)
        return finish(err, outcome);
    // Listening starts before the message exists, so even its first signals reach us.
    if (command.waitSeconds) {
        if (CallOutcome outcome = link.watchQueueSignals(command.timeoutMs); outcome.code != ExitCode::Queued)
            return finish(err, outcome);
    }
    std::int64_t id = 0;
    if (CallOutcome outcome = link.queue(command.call, command.timeoutMs, id); outcome.code != ExitCode::Queued)
        return finish(err, outcome);
    if (!command.quiet)
        out.write(std::to_string(id) + '\n');
    warnWithoutChannel(link, id, command.timeoutMs, err);
    if (!command.waitSeconds)
        return static_cast<int>(ExitCode::Queued);
    return finish(err, waitForDelivery(link, id, *command.waitSeconds, command.timeoutMs,
                                       [&err](std::int32_t attempts, std::string_view error) {
                                           std::string line = "attempt " + std::to_string(attempts) + " failed";
                                           if (!error.empty())
                                               line += ": " + readerText(error);
                                           note(err, line);
                                       }));
}

int showStatus(const Command &command, InstanceChoice instance, TextSink &out, TextSink &err)
{
    ServerLink link;
    MessageFields info;
    CallOutcome outcome = link.connect(instance);
    if (outcome.code == ExitCode::Queued)
        outcome = link.getMessage(command.id, command.timeoutMs, info);
    if (outcome.code != ExitCode::Queued)
        return finish(err, outcome);
    print(out, formatStatus(command.id, info, command.json));
    // The answer is printed either way; the code lets a script tell "no such message" apart.
    const std::optional<std::string> state = textValue(info, "state");
    return static_cast<int>(!state || *state == "unknown" ? ExitCode::NotDelivered : ExitCode::Queued);
}

int showQueue(const Command &command, InstanceChoice instance, TextSink &out, TextSink &err)
{
    ServerLink link;
    std::vector<ListedMessage> entries;
    CallOutcome outcome = link.connect(instance);
    if (outcome.code == ExitCode::Queued)
        outcome = link.listQueue(command.timeoutMs, entries);
    if (outcome.code != ExitCode::Queued)
        return finish(err, outcome);
    return print(out, formatQueue(entries, command.json));
}

// release and delete: silent when done, as the change itself is the answer.
int changeMessage(const Command &command, InstanceChoice instance, TextSink &err)
{
    ServerLink link;
    CallOutcome outcome = link.connect(instance);
    if (outcome.code == ExitCode::Queued)
        outcome = link.changeMessage(command.action == Command::Action::Release ? "Release" : "Delete", command.id,
                                     command.timeoutMs);
    return finish(err, outcome);
}

int showLog(const Command &command, TextSink &out, TextSink &err)
{
    // All rows are read, and the file let go, before the first is printed: a slow reader of our
    // output must not hold up the server's writing.
    const LogRead read = readLog(logFileIn(currentDataFolder()), command.log);
    if (!read.error.empty())
        return report(err, ExitCode::Refused, read.error);
    return print(out, formatLog(read.entries, command.json));
}
} // namespace

int runSendTool(const std::vector<std::string> &arguments, int inputFd, TextSink &out, TextSink &err)
{
    const Command command = parseCommandLine(arguments, inputFd);
    const ClientName client{ProgramName, static_cast<int>(ExitCode::Usage)};
    if (const std::optional<int> answer =
            answerCommonRequest(commonRequestOf(command.action), client, usageText(), command.error, out, err))
        return *answer;
    if (command.action == Command::Action::Log)
        return showLog(command, out, err);

    const parcelwick::busclient::BusEnvironment environment = parcelwick::busclient::BusEnvironment::current();
    const std::optional<InstanceChoice> instance = parcelwick::busclient::chosenInstance(command.instance, environment);
    if (!instance)
        return report(err, ExitCode::Usage, parcelwick::busclient::instanceProblem(environment));
    switch (command.action) {
    case Command::Action::Send:
        return send(command, *instance, out, err);
    case Command::Action::Status:
        return showStatus(command, *instance, out, err);
    case Command::Action::Queue:
        return showQueue(command, *instance, out, err);
    case Command::Action::Release:
    case Command::Action::Delete:
        return changeMessage(command, *instance, err);
    default:
        break;
    }
    return static_cast<int>(ExitCode::Usage);
}

} // namespace parcelwick::cli
