/*
 * Answers sendmail's queue and alias commands on the terminal and turns each result into a
 * sysexits code. listQueue and runQueue connect a ServerLink first, then make their calls, and
 * leave through failed() at the first call that does not succeed. checkAliases uses no link: it
 * finds the data folder, takes the aliases file's name from the settings there, and parses that
 * file and the system's one itself. What was asked for goes to out, faults go to err.
 */
#include "sendmail/QueueCommands.h"

#include "aliases/AliasFile.h"
#include "aliases/AliasTable.h"
#include "cli/Paths.h"
#include "cli/ServerCall.h"
#include "clienttext/ReaderText.h"
#include "clienttext/TerminalText.h"
#include "clienttext/TextSink.h"
#include "sendmail/SendmailTool.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <sysexits.h>

using namespace parcelwick::cli;
using namespace parcelwick::clienttext;

namespace parcelwick::sendmail {

namespace {
// Handed to each call separately, so listing many messages may take longer than this in total.
constexpr int CallTimeoutMs = 25000;
constexpr char SystemAliases[] = "/etc/aliases";

// ExitCode::Queued stands for success of any call here, not just of queuing. A server that can't
// be reached or gives no answer becomes EX_TEMPFAIL, which tells the calling program that trying
// again later may help.
int exitCodeOf(const CallOutcome &outcome)
{
    switch (outcome.code) {
    case ExitCode::Queued:
        return EX_OK;
    case ExitCode::Unreachable:
    case ExitCode::NoAnswer:
        return EX_TEMPFAIL;
    case ExitCode::Usage:
        return EX_USAGE;
    default:
        return EX_SOFTWARE;
    }
}

int failed(TextSink &err, const CallOutcome &outcome)
{
    reportLine(err, outcome.message);
    return exitCodeOf(outcome);
}

// "Thu Dec 17 01:04:18" in local time, from the server's ISO 8601 UTC time; blank when unknown.
std::string arrivalTime(const std::optional<std::string> &iso)
{
    std::tm utc{};
    // strptime stops after the seconds, so a fraction or a "Z" behind them is ignored. The blank
    // result is as wide as the listing's time column.
    if (!iso || !strptime(iso->c_str(), "%Y-%m-%dT%H:%M:%S", &utc))
        return std::string(20, ' ');
    // timegm takes the fields as UTC, where mktime would take them as local time and shift the
    // result by the zone's offset.
    const std::time_t when = timegm(&utc);
    std::tm local{};
    localtime_r(&when, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%a %b %e %H:%M:%S", &local);
    return text;
}

// A missing key or a value that is not a list gives an empty result, and items that are not
// strings are skipped, so callers need only test for empty.
std::vector<std::string> textList(const MessageFields &info, std::string_view key)
{
    std::vector<std::string> texts;
    if (const BusValue *value = findValue(info, key)) {
        if (const auto *list = std::get_if<BusValue::List>(&value->data)) {
            for (const BusValue &item : *list) {
                if (const auto *text = std::get_if<std::string>(&item.data))
                    texts.push_back(*text);
            }
        }
    }
    return texts;
}

// right puts the spaces in front: "512" at width 8 gets five before it. Longer text is never cut;
// it pushes the rest of its line along instead.
std::string padded(std::string text, std::size_t width, bool right)
{
    if (text.size() < width)
        text.insert(right ? text.begin() : text.end(), width - text.size(), ' ');
    return text;
}

// The data folder of the instance chosen, as the server finds it.
std::string dataFolderOf(parcelwick::busclient::InstanceChoice instance)
{
    if (instance == parcelwick::busclient::InstanceChoice::System) {
        const char *home = std::getenv("PARCELWICK_HOME");
        // An empty PARCELWICK_HOME counts as unset.
        return home && *home ? std::string(home) : std::string("/var/lib/parcelwick");
    }
    return currentDataFolder();
}

std::string trimmed(std::string text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    text = text.substr(first, last - first + 1);
    // Takes off one pair of matching quotes after the outer white space, so blanks inside the
    // quotes survive. The size test keeps a lone quote from being taken for both ends of a pair.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    return text;
}

bool sameWord(std::string_view a, std::string_view b)
{
    // Sizes are compared first because std::equal takes b's length on trust. The casts matter too:
    // tolower is undefined for negative char values other than EOF.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// [Sendmail] Aliases in settings (the text of folder's parcelwick.ini), else the folder's "aliases".
std::string aliasesFileIn(const std::string &folder, const std::string &settings)
{
    std::istringstream ini(settings);
    std::string line;
    bool inSection = false;
    std::string file;
    while (std::getline(ini, line)) {
        const std::string text = trimmed(line);
        // Any line starting with '[' ends the section before it, so an Aliases key counts only
        // below [Sendmail].
        if (text.starts_with('[')) {
            inSection = sameWord(text, "[Sendmail]");
            continue;
        }
        const std::size_t equals = text.find('=');
        // The last matching key wins, and an empty value brings back the default. The line is
        // split at its first '=', so a path may itself contain one.
        if (inSection && equals != std::string::npos && sameWord(trimmed(text.substr(0, equals)), "Aliases"))
            file = trimmed(text.substr(equals + 1));
    }
    if (file.empty())
        return folder + "/aliases";
    return absoluteFilePath(file, folder);
}

// "FILE: cannot be read: REASON" on err; the exit code it calls for.
int cannotRead(TextSink &err, const std::string &file, const aliases::FileText &text)
{
    reportLine(err, file + ": cannot be read: " + text.reason());
    return EX_NOINPUT;
}
} // namespace

// The listing is built up in text and written only at the end, so a call that fails midway leaves
// an error on err and no partial list on out.
int listQueue(parcelwick::busclient::InstanceChoice instance, TextSink &out, TextSink &err)
{
    ServerLink link;
    if (CallOutcome outcome = link.connect(instance); outcome.code != ExitCode::Queued)
        return failed(err, outcome);
    std::vector<ListedMessage> queue;
    if (CallOutcome outcome = link.listQueue(CallTimeoutMs, queue); outcome.code != ExitCode::Queued)
        return failed(err, outcome);
    std::string text;
    std::int64_t bytes = 0;
    int requests = 0;
    for (const ListedMessage &listed : queue) {
        if (listed.kind == 1) // an SMS is no mail
            continue;
        MessageFields info;
        if (CallOutcome outcome = link.getMessage(listed.id, CallTimeoutMs, info); outcome.code != ExitCode::Queued)
            return failed(err, outcome);
        // Asked anew for each message, as it may have moved on since the queue was listed. A
        // missing state differs from all three names, so that message is skipped as well.
        const std::optional<std::string> state = textValue(info, "state");
        if (state != "queued" && state != "held" && state != "sending")
            continue; // gone meanwhile
        const std::int64_t size = numberValue(info, "size").value_or(0);
        const std::optional<std::string> sender = textValue(info, "sender");
        const std::string shownSender = !sender || sender->empty() ? "(account)"
                                        : *sender == "<>"          ? "MAILER-DAEMON"
                                                                   : *sender;
        text += padded(std::to_string(listed.id), 10, false) + (state == "held" ? '!' : ' ') + ' ' +
                padded(std::to_string(size), 8, true) + ' ' +
                padded(arrivalTime(textValue(info, "queued_at")), 20, false) + "  " + terminalSafe(shownSender) + '\n';
        // Why it waits: held, no channel for it, or its last attempt's error.
        if (state == "held")
            text += "(held: " + terminalSafe(readerText(textValue(info, "hold_reason").value_or(""))) + ")\n";
        else if (const std::optional<std::string> none = textValue(info, "no_channel"))
            text += "(" + terminalSafe(*none) + ")\n";
        else if (const std::optional<std::string> error = textValue(info, "last_error"))
            text += "(" + terminalSafe(readerText(*error)) + ")\n";
        // Those still waited for come first; failing that, all recipients, and last the one from
        // the queue list, so at least one line follows each message.
        std::vector<std::string> recipients = textList(info, "waiting_for");
        if (recipients.empty())
            recipients = textList(info, "recipients");
        if (recipients.empty())
            recipients.push_back(listed.recipient);
        // 42 is where the last column of the heading begins: 10 + 2 + 8 + 1 + 20 + 1.
        for (const std::string &recipient : recipients)
            text += std::string(42, ' ') + terminalSafe(recipient) + '\n';
        text += '\n';
        bytes += size;
        ++requests;
    }
    // Counts the messages shown, not those listed, so a queue holding nothing but SMS is reported
    // as empty.
    if (requests == 0) {
        out.write("Mail queue is empty\n");
        return EX_OK;
    }
    // The sum is rounded up once, not per message: 1500 bytes give (1500 + 1023) / 1024 = 2
    // Kbytes.
    out.write("-Queue ID-  --Size-- ----Arrival Time---- -Sender/Recipient-------\n" + text + "-- " +
              std::to_string((bytes + 1023) / 1024) + " Kbytes in " + std::to_string(requests) +
              (requests == 1 ? " Request.\n" : " Requests.\n"));
    return EX_OK;
}

int runQueue(parcelwick::busclient::InstanceChoice instance, TextSink &err)
{
    ServerLink link;
    if (CallOutcome outcome = link.connect(instance); outcome.code != ExitCode::Queued)
        return failed(err, outcome);
    std::uint32_t taken = 0;
    if (CallOutcome outcome = link.flush(CallTimeoutMs, taken); outcome.code != ExitCode::Queued)
        return failed(err, outcome);
    return EX_OK;
}

// Only a file that can't be read changes the exit code. A missing file is merely noted, and
// problems within a file are reported line by line while the result stays EX_OK. One bad file does
// not stop the check of the next.
int checkAliases(parcelwick::busclient::InstanceChoice instance, TextSink &out, TextSink &err)
{
    int code = EX_OK;
    // Read as the server reads it: a settings file that is no regular file (a FIFO, /dev/zero)
    // must not hold this up; the server then uses the default, and so does this check.
    const std::string folder = dataFolderOf(instance);
    const std::string settingsFile = folder + "/parcelwick.ini";
    const aliases::FileText settings = aliases::readFileText(settingsFile);
    if (settings.outcome != aliases::FileText::Outcome::Read && settings.outcome != aliases::FileText::Outcome::Missing)
        code = cannotRead(err, settingsFile, settings);
    std::vector<std::string> files = {aliasesFileIn(folder, settings.text)};
    // Keeps the system file from being reported twice when the settings name it. The paths are
    // compared as text, so another spelling of the same file is still checked again.
    if (files.front() != SystemAliases)
        files.emplace_back(SystemAliases);
    for (const std::string &file : files) {
        const aliases::FileText text = aliases::readFileText(file);
        if (text.outcome == aliases::FileText::Outcome::Missing) {
            out.write(terminalSafe(file) + ": none (no such file)\n");
            continue;
        }
        if (text.outcome != aliases::FileText::Outcome::Read) {
            code = cannotRead(err, file, text);
            continue;
        }
        // A new table for each file keeps the count and the problems its own; an alias defined in
        // both files is counted in both.
        aliases::AliasTable table;
        table.add(text.text);
        for (const aliases::AliasProblem &problem : table.problems)
            reportLine(err, file + ":" + std::to_string(problem.line) + ": " + problem.text);
        out.write(terminalSafe(file) + ": " + std::to_string(table.entries.size()) +
                  (table.entries.size() == 1 ? " alias\n" : " aliases\n"));
    }
    return code;
}

} // namespace parcelwick::sendmail
