#include "sendmail/SendmailTool.h"

#include "clienttext/CommonRequests.h"
#include "clienttext/TerminalText.h"
#include "clienttext/TextSink.h"
#include "sendmail/MessageHeader.h"
#include "sendmail/MessageInput.h"
#include "sendmail/QueueCommands.h"
#include "sendmail/RawMailCall.h"
#include "sendmail/SendmailOptions.h"

#include <cstring>
#include <optional>
#include <set>
#include <string_view>

#include <pwd.h>
#include <sysexits.h>
#include <unistd.h>

using namespace parcelwick::clienttext;

namespace parcelwick::sendmail {

namespace {
constexpr char ProgramName[] = "parcelwick-sendmail";
constexpr int CallTimeoutMs = 60000;

int fail(TextSink &err, int code, const std::string &line)
{
    reportLine(err, line);
    return code;
}

std::string lowerCase(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// to with the addresses of more that it lacks, each address once whatever its ASCII case.
void addRecipients(std::vector<std::string> &to, std::vector<std::string> more)
{
    std::set<std::string> known;
    std::vector<std::string> merged;
    for (std::vector<std::string> *list : {&to, &more}) {
        for (std::string &address : *list) {
            if (known.insert(lowerCase(address)).second)
                merged.push_back(std::move(address));
        }
    }
    to = std::move(merged);
}

constexpr std::string_view NoRecipient = "no recipient: name them as arguments, or give -t to take them from "
                                         "the message's To:, Cc: and Bcc: fields";

// The login name of the user running the program, as sendmail makes it the envelope sender when
// no -f is given; empty when the user has no name.
std::string loginName()
{
    struct passwd entry {};
    struct passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return {};
    return found->pw_name;
}

int send(SendmailCommand &command, parcelwick::busclient::InstanceChoice instance, int inputFd, TextSink &err)
{
    // Known before anything is read, so that a caller who forgot them is not left waiting.
    if (command.recipients.empty() && !command.recipientsFromHeader)
        return fail(err, EX_DATAERR, std::string(NoRecipient));

    MessageRead read = readMessage(inputFd, command.endAtLoneDot, MaxMessageBytes);
    switch (read.result) {
    case MessageRead::Result::Failed:
        return fail(err, EX_IOERR, std::string("standard input cannot be read: ") + std::strerror(read.error));
    case MessageRead::Result::TooLarge:
        return fail(err, EX_DATAERR,
                    "the message is larger than " + std::to_string(MaxMessageBytes / (1024 * 1024)) +
                        " MiB, the most one D-Bus call carries; nothing was sent");
    case MessageRead::Result::Read:
        break;
    }
    std::string &message = read.bytes;
    if (message.empty())
        return fail(err, EX_DATAERR, "the message is empty: nothing was read from standard input");

    const std::vector<HeaderField> fields = headerFields(message);
    if (command.recipientsFromHeader) {
        HeaderRecipients fromHeader = headerRecipients(fields);
        if (!fromHeader.error.empty())
            return fail(err, EX_DATAERR, fromHeader.error);
        addRecipients(command.recipients, std::move(fromHeader.addresses));
    } else {
        addRecipients(command.recipients, {});
    }
    if (command.recipients.empty())
        return fail(err, EX_DATAERR,
                    "no recipient: the message's To:, Cc: and Bcc: fields name none, and "
                    "neither do the arguments");

    if (!command.sender.empty() && !hasField(fields, "From")) { // only from -f: a login name is no address
        addFromField(message, command.fullName.value_or(std::string()), command.sender);
        if (message.size() > MaxMessageBytes)
            return fail(err, EX_DATAERR,
                        "the message with its From: field is larger than " +
                            std::to_string(MaxMessageBytes / (1024 * 1024)) +
                            " MiB, the most one D-Bus call carries; nothing was sent");
    }

    // The user is the sender unless -f said otherwise: a sender of this machine, which Parcelwick
    // sends as its account's address and tells (through the aliases) when the message fails.
    const std::string sender = command.senderGiven ? command.sender : loginName();
    const CallOutcome outcome = queueRawMail(message, sender, command.recipients, CallTimeoutMs, instance);
    if (outcome.code != EX_OK)
        return fail(err, outcome.code, outcome.message);
    return EX_OK;
}
} // namespace

void reportLine(TextSink &err, const std::string &line)
{
    // Written at once, so lines of programs sharing the terminal do not interleave.
    err.write(diagnosticLine(ProgramName, line));
}

int runSendmail(const std::vector<std::string> &arguments, int inputFd, TextSink &out, TextSink &err)
{
    SendmailCommand command = parseSendmailArguments(arguments);
    if (const std::optional<int> answer = answerCommonRequest(commonRequestOf(command.action), {ProgramName, EX_USAGE},
                                                              sendmailUsage(), command.error, out, err))
        return *answer;
    using parcelwick::busclient::BusEnvironment;
    const BusEnvironment environment = BusEnvironment::current();
    const std::optional<parcelwick::busclient::InstanceChoice> instance =
        parcelwick::busclient::chosenInstance(command.instance, environment);
    if (!instance)
        return fail(err, EX_USAGE, parcelwick::busclient::instanceProblem(environment));
    switch (command.action) {
    case SendmailCommand::Action::ListQueue:
        return listQueue(*instance, out, err);
    case SendmailCommand::Action::RunQueue:
        return runQueue(*instance, err);
    case SendmailCommand::Action::CheckAliases:
        return checkAliases(*instance, out, err);
    default:
        return send(command, *instance, inputFd, err);
    }
}

} // namespace parcelwick::sendmail
