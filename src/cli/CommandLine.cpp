/*
 * Turns the program's arguments into a Command that is either complete or carries only a usage
 * error. parseCommandLine() first checks the raw bytes, lets parseOptions() split options from
 * positional words, then checks the verb and the options that go with it before the verb's own
 * arguments. Mail and SMS go through sendCommand(), which also inspects the attachments on disk
 * and may read the body from inputFd; log goes through logCommand(). Nothing here talks to the
 * bus: the method name and its arguments are only prepared in command.call. The first fault found
 * ends the work and is the one reported.
 */
#include "cli/CommandLine.h"

#include "cli/AttachedFiles.h"
#include "cli/Options.h"
#include "cli/Paths.h"
#include "clienttext/Utf8.h"
#include "protocol/FieldLimits.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

using namespace parcelwick::clienttext;
using namespace parcelwick::protocol;

namespace parcelwick::cli {

namespace {
// This bound also keeps the conversion in parseCommandLine() within an int: 3600 seconds become
// 3,600,000 milliseconds.
constexpr int MaxTimeoutSeconds = 3600;

// The verbs, as the usage errors list them.
constexpr std::string_view Verbs = "sms, mail, status, queue, log, release or delete";

// A D-Bus string ends at NUL, so text holding one would arrive cut short.
constexpr std::string_view NulTail = ", which a message text cannot carry";

// Starts from a fresh Command, so nothing gathered before the fault reaches the caller. Only the
// text is set, the action stays as a new Command has it.
Command usageError(std::string text)
{
    Command command;
    command.error = std::move(text);
    return command;
}

Command only(Command::Action action)
{
    Command command;
    command.action = action;
    return command;
}

// The whole number QString::toInt() read: ASCII blanks around it, an optional sign, decimal
// digits; nothing when the text is anything else or out of range.
std::optional<int> wholeNumber(std::string_view text)
{
    constexpr std::string_view Blanks = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(Blanks);
    // Empty text and text of blanks alone end here, before first is used as a position.
    if (first == std::string_view::npos)
        return std::nullopt;
    // Both positions refer to the untrimmed text. For " 42\n" first is 1 and the last non-blank is
    // 2, so 2 - 1 + 1 = 2 characters remain: "42".
    text = text.substr(first, text.find_last_not_of(Blanks) - first + 1);
    // "+5" becomes "5". "+-5" keeps its plus and is then refused by from_chars; with the plus
    // removed it would pass as -5.
    if (text.starts_with('+') && !text.substr(1).starts_with('-'))
        text.remove_prefix(1); // from_chars takes only '-'
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use without calling that an error, so
    // "12x" would read as 12 if end were not compared. An out-of-range number is reported through
    // error.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A whole number from low to high, read as wholeNumber() reads it.
std::optional<int> numberIn(const std::string &text, int low, int high)
{
    const std::optional<int> value = wholeNumber(text);
    if (!value || *value < low || *value > high)
        return std::nullopt;
    return value;
}

// A message ID: decimal digits only, 1 or more, within the server's 64-bit range.
std::optional<std::int64_t> messageId(std::string_view text)
{
    std::int64_t value = 0;
    // Stricter than wholeNumber(): a sign or a blank is refused. Leading zeros pass, so "007" is
    // message 7, while "0" fails the lower bound below.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1)
        return std::nullopt;
    return value;
}

// The first option given that does not apply to verb: it was most likely meant for another
// command, so it is refused rather than ignored.
std::optional<std::string> misplacedOption(const Options &options, std::string_view verb)
{
    // The verbs are grouped by the options they share. The verb is expected to be a known one; an
    // unknown one would belong to no group and have nearly every option blamed on it.
    const bool sends = verb == "sms" || verb == "mail";
    const bool asks = verb == "status" || verb == "queue";
    const bool changes = verb == "release" || verb == "delete";
    struct Rule {
        bool given;
        std::string_view option;
        bool applies;
        std::string_view where;
    };
    // The order of the rows decides which option is named when several are misplaced: "status 5
    // --quiet --wait" complains about --wait. An option without a row here would be accepted with
    // every verb and silently do nothing where it has no use.
    const Rule rules[] = {
        {!options.attachments.empty(), "--attach", verb == "mail", "mail"},
        {options.account.has_value(), "--account", verb == "mail", "mail"},
        {options.wait, "--wait", sends, "mail and sms"},
        {options.quiet, "--quiet", sends, "mail and sms"},
        {options.timeout.has_value(), "--timeout", sends || asks || changes,
         "mail, sms, status, queue, release and delete"},
        {options.json, "--json", asks || verb == "log", "status, queue and log"},
        {options.errors, "--errors", verb == "log", "log"},
        {options.mail, "--mail", verb == "log", "log"},
        {options.sms, "--sms", verb == "log", "log"},
        {options.count.has_value(), "-n", verb == "log", "log"},
        {options.user, "--user", !(verb == "log"), "mail, sms, status, queue, release and delete"},
        {options.system, "--system", !(verb == "log"), "mail, sms, status, queue, release and delete"},
    };
    for (const Rule &rule : rules) {
        if (rule.given && !rule.applies)
            return std::string(rule.option) + " applies to " + std::string(rule.where) + " only";
    }
    return std::nullopt;
}

// The server cuts a field that does not fit; for an address or a path list that would change
// where the message goes, so such input is refused instead.
std::optional<std::string> tooLong(std::string_view what, std::string_view value, int maxBytes)
{
    // Bytes are counted, not characters: "ż" takes two in UTF-8. A value of exactly maxBytes still
    // fits.
    if (value.size() <= static_cast<std::size_t>(maxBytes))
        return std::nullopt;
    return std::string(what) + " is " + std::to_string(value.size()) +
           " bytes long in UTF-8; the queue keeps at most " + std::to_string(maxBytes);
}

// Resolves file into absolute, the path the queue will hold, and checks that this path names a
// readable file now. The cleaned path is checked, not the one typed: after a symbolic link, ".."
// leads the kernel elsewhere than the text. stat() follows links, so a link to a file is fine.
std::optional<std::string> checkAttachment(const std::string &file, std::string &absolute, std::uint64_t &size)
{
    // Refused before resolving, as an empty name joined to the working folder would stand for the
    // folder itself.
    if (file.empty())
        return "--attach needs a file name";
    // A full path is resolved against "/", so it does not depend on the working folder being
    // known.
    if (file.starts_with('/')) {
        absolute = absoluteFilePath(file, "/");
    } else {
        const std::optional<std::string> folder = currentFolder();
        if (!folder) {
            // Read at once, before building the message can change errno.
            const std::string reason = std::strerror(errno);
            return "the attachment " + file + " cannot be found: the working folder is unknown (" + reason + ")";
        }
        absolute = absoluteFilePath(file, *folder);
    }
    // Only the working folder's part can be faulty here; the argument itself was checked.
    if (!isValidUtf8(absolute))
        return "the attachment " + file + " is in a folder whose path is not valid UTF-8";
    struct stat status {};
    if (::stat(absolute.c_str(), &status) != 0) {
        // A folder on the way that this user may not search hides the file: it may well exist.
        if (errno == ENOENT || errno == ENOTDIR)
            return "the attachment " + absolute + " does not exist";
        return "the attachment " + absolute + " cannot be read: " + std::strerror(errno);
    }
    // Folders, devices, sockets and FIFOs end here; a mail can only carry content that has an end.
    if (!S_ISREG(status.st_mode))
        return "the attachment " + absolute + " is not a regular file";
    // Only the name and this size are needed for handedFieldBytes(); the content is not read here.
    size = static_cast<std::uint64_t>(status.st_size);
    // access() judges by the real user and group IDs and opens nothing. It gives an early, clear
    // error; the opening itself is left to AttachedFiles::open(), which checks the file again
    // because it may have changed by then.
    if (::access(absolute.c_str(), R_OK) != 0)
        return "the attachment " + absolute + " cannot be read: " + std::strerror(errno);
    return std::nullopt;
}

// What readToEnd() got. When error is set, bytes holds only the part read before the failure, so
// error has to be looked at first.
struct Input {
    std::string bytes;
    int error = 0; // errno of the read that failed; 0 when the end was reached
};

Input readToEnd(int fd)
{
    Input input;
    char buffer[64 * 1024];
    for (;;) {
        // One call may return less than the buffer holds, as a pipe or a terminal usually does.
        // Only a result of 0 means the end, so the loop goes on after a short read.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            input.bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return input;
        } else if (errno != EINTR) { // a signal that came meanwhile is not the end of the data
            input.error = errno;
            return input;
        }
    }
}
} // namespace

std::string_view usageText()
{
    // The numbers in this text are typed by hand, while the checks use constants such as
    // Command::MaxWaitSeconds, LogFilter::MaxCount and MaxHandedFiles. Whoever changes a constant
    // or an exit status has to change the text too.
    return R"(Usage: parcelwick-send sms NUMBER TEXT [--wait[=SECONDS]] [--quiet]
       parcelwick-send mail RECIPIENTS SUBJECT BODY [--attach FILE]... [--account NAME] [--wait[=SECONDS]] [--quiet]
       parcelwick-send status ID [--json]
       parcelwick-send queue [--json]
       parcelwick-send log [--errors] [--mail | --sms] [-n N] [--json]
       parcelwick-send release ID
       parcelwick-send delete ID

sms and mail hand one message to Parcelwick over D-Bus (see --user); Parcelwick queues
it, sends it later, and this program prints the message's ID. When Parcelwick is not
running, the bus starts it if it is registered for activation (parcelwick
/regserverperuser, or parcelwick-enroller). status tells what became of a message, queue
lists the messages waiting, log shows the latest entries of Parcelwick's delivery log
(read from its data folder; Parcelwick need not run). Parcelwick holds a message that
keeps failing for good or has grown too old: it stays queued but is no longer sent.
release puts a held message back among those sent; delete removes a message from the
queue, held or not.

  BODY "-"           read the mail body from standard input (UTF-8)
  --attach FILE      attach FILE (repeatable, up to 16 files): opened with your own rights
                     and handed to Parcelwick open, which keeps a copy until the mail is done
  --account NAME     mail: send through the SMTP account NAME ("default" for [SMTP], or
                     the NAME of a section [SMTP:NAME]) whatever the sender would choose
  --wait[=SECONDS]   after queueing, wait until the message is delivered, at most SECONDS
                     (1 to 86400, default 300); each failed attempt is reported on stderr,
                     and the wait ends when Parcelwick holds the message
  -q, --quiet        do not print the new message's ID
  --timeout SECONDS  wait at most this long for each answer of Parcelwick (default 30)
  --user             talk to your own Parcelwick, on your session bus
  --system           talk to the machine's Parcelwick (parcelwick --system) on the system
                     bus; without either: PARCELWICK_BUS=session or system, else your own
                     when your session bus has one or can start it, else the machine's
  --json             status, queue, log: print JSON (UTF-8) instead of text
  --errors           log: only the failures
  --mail, --sms      log: only e-mail, or only SMS
  -n N               log: the latest N entries (1 to 100000, default 20), oldest first
  -h, --help         show this help
  --version          show the version
Put -- before arguments that start with '-'. Control characters in what Parcelwick or the
log holds are shown escaped (\n, \t, \xNN).

Exit status:
  0  done: the message is queued (with --wait: delivered), released or deleted, or the
     answer is printed
  1  Parcelwick refused the request or could not store the message (release, delete: no
     such message in the queue; release: it is not held); log: the log file is missing or
     cannot be read
  2  usage error (arguments, attachments, input); nothing was sent
  3  Parcelwick cannot be reached: no bus, not registered, or it failed to start;
     nothing was queued
  4  no answer in time or the connection broke; the message may or may not be queued
     (release, delete: released, deleted)
  5  --wait: the time ran out before delivery; the message stays queued
  6  --wait: the message was deleted without being delivered; status: no such message
  7  --wait: the message was queued, but what became of it cannot be told (Parcelwick
     no longer knows it, or the connection to the bus broke)
  8  --wait: Parcelwick holds the message: it stays queued but is not sent until
     'parcelwick-send release ID'

See parcelwick-send(1).
)";
}

std::size_t handedFieldBytes(const std::vector<HandedFile> &files)
{
    // A mail without files takes no room in the field, not even for the token.
    if (files.empty())
        return 0;
    // The fixed part is the token and one byte. Each file then adds its size in decimal digits,
    // its name and two bytes more: "a.txt" with 1200 bytes adds 1 + 4 + 1 + 5 = 11.
    std::size_t bytes = 1 + CopiesTokenBytes;
    for (const HandedFile &file : files)
        bytes += 1 + std::to_string(file.size).size() + 1 + file.name.size();
    return bytes;
}

namespace {
// Builds the call for sms or mail from the words after the verb. The caller has already refused
// misplaced options, so for sms the attachments and the account need no check here. inputFd is
// read only when the mail's body is "-".
Command sendCommand(const Options &options, const std::vector<std::string> &values, bool mail, int inputFd)
{
    Command command;
    command.quiet = options.quiet;
    if (options.wait) {
        // Without --wait waitSeconds stays without a value, which is how the command says not to
        // wait. A bare --wait takes the default, and --wait=SECONDS replaces it.
        command.waitSeconds = Command::DefaultWaitSeconds;
        if (options.waitValue) {
            // A refused number leaves waitSeconds empty, which would look like no --wait at all,
            // hence the test that follows.
            command.waitSeconds = numberIn(*options.waitValue, 1, Command::MaxWaitSeconds);
            if (!command.waitSeconds)
                return usageError("--wait takes a whole number of seconds from 1 to " +
                                  std::to_string(Command::MaxWaitSeconds));
        }
    }

    if (!mail) {
        // The shell splits an unquoted text into words: sms 123 hello world arrives as three
        // values and is refused instead of sending only "hello".
        if (values.size() != 2)
            return usageError("sms takes NUMBER and TEXT, got " + std::to_string(values.size()) + " argument(s)");
        if (isBlank(values[0]))
            return usageError("NUMBER is empty");
        if (auto error = tooLong("NUMBER", values[0], AdresatSize))
            return usageError(std::move(*error));
        // values already has the order of the method, number then text. The missing third part
        // tells newQueueCall() to append no attachment array.
        command.call = {"QueueSMS", values, std::nullopt};
        command.action = Command::Action::Send;
        return command;
    }

    if (values.size() != 3)
        return usageError("mail takes RECIPIENTS, SUBJECT and BODY, got " + std::to_string(values.size()) +
                          " argument(s)");
    if (isBlank(values[0]))
        return usageError("RECIPIENTS is empty");
    if (auto error = tooLong("RECIPIENTS", values[0], AdresatSize))
        return usageError(std::move(*error));
    // Only the length matters here: unlike RECIPIENTS, an empty SUBJECT is allowed.
    if (auto error = tooLong("SUBJECT", values[1], TematSize))
        return usageError(std::move(*error));

    // The files go over open (QueueMailWithFiles): Parcelwick copies them, and the row keeps each
    // one's name and size.
    if (options.attachments.size() > static_cast<std::size_t>(MaxHandedFiles))
        return usageError("--attach takes at most " + std::to_string(MaxHandedFiles) +
                          " files, the most one message on the system bus passes; got " +
                          std::to_string(options.attachments.size()));
    std::vector<std::string> attachments;
    // Filled in step with attachments, one entry per --attach. A file given twice is kept twice
    // and counts twice toward the limits.
    std::vector<HandedFile> handed;
    for (const std::string &file : options.attachments) {
        std::string absolute;
        std::uint64_t size = 0;
        if (auto error = checkAttachment(file, absolute, size))
            return usageError(std::move(*error));
        // shownName() needs absolute, so this has to come before the next line moves it away.
        handed.push_back({shownName(absolute), size});
        attachments.push_back(std::move(absolute));
    }
    // Checked before standard input is read, so too long a list is refused without waiting for a
    // body.
    if (const std::size_t bytes = handedFieldBytes(handed); bytes > AttachmentsSize)
        return usageError("the attachment list takes " + std::to_string(bytes) +
                          " bytes in the queue, which keeps at most " + std::to_string(AttachmentsSize));

    std::string body = values[2];
    // A dash alone is a request, not a text; a mail whose body really is "-" has to get it through
    // standard input.
    if (body == "-") {
        Input input = readToEnd(inputFd);
        // Tested before the content, or a body cut short by a read error could go out as if it
        // were whole.
        if (input.error != 0)
            return usageError(std::string("standard input cannot be read: ") + std::strerror(input.error));
        // parseCommandLine() has checked the arguments in the same two ways, but it saw only the
        // dash, so what came through inputFd is checked here.
        if (!isValidUtf8(input.bytes))
            return usageError("standard input is not valid UTF-8 text");
        if (input.bytes.find('\0') != std::string::npos)
            return usageError("standard input holds a NUL byte" + std::string(NulTail));
        body = std::move(input.bytes);
    }

    // A blank name must not get through: in QueueMailWithFiles an empty account means that the
    // settings choose, so --account "" would be ignored without a word.
    if (options.account && isBlank(*options.account))
        return usageError("--account needs the name of an SMTP account");
    // Files decide the method first, since QueueMailWithFiles has a place for the account as well.
    // Without files a named account needs QueueMailVia, and the plain QueueMail has no account
    // argument.
    if (!attachments.empty()) {
        // An empty account: the one the settings choose, as QueueMail.
        command.call = {"QueueMailWithFiles",
                        {options.account.value_or(std::string()), values[0], values[1], std::move(body)},
                        std::move(attachments)};
    } else if (options.account) {
        // Through the SMTP account named; Parcelwick refuses a name its settings do not hold.
        command.call = {
            "QueueMailVia", {*options.account, values[0], values[1], std::move(body)}, std::move(attachments)};
    } else {
        // attachments is empty here, yet it is passed as a value and not left out, so that
        // newQueueCall() appends the empty array the method expects.
        command.call = {"QueueMail", {values[0], values[1], std::move(body)}, std::move(attachments)};
    }
    // Set only now that all checks have passed.
    command.action = Command::Action::Send;
    return command;
}

Command logCommand(const Options &options, const std::vector<std::string> &values)
{
    if (!values.empty())
        return usageError("log takes no arguments, got " + std::to_string(values.size()));
    // Each one narrows the log to a single kind, so both together would leave nothing to show.
    if (options.mail && options.sms)
        return usageError("--mail and --sms exclude each other; give neither to see both");
    Command command;
    command.log.errorsOnly = options.errors;
    // Neither option means both kinds, so Any is the last choice.
    command.log.kind = options.mail ? LogFilter::Kind::Mail : options.sms ? LogFilter::Kind::Sms : LogFilter::Kind::Any;
    // Without -n the count keeps the default of a new LogFilter.
    if (options.count) {
        const std::optional<int> count = numberIn(*options.count, 1, LogFilter::MaxCount);
        if (!count)
            return usageError("-n takes a whole number from 1 to " + std::to_string(LogFilter::MaxCount));
        command.log.count = *count;
    }
    command.json = options.json;
    command.action = Command::Action::Log;
    return command;
}
} // namespace

Command parseCommandLine(const std::vector<std::string> &arguments, int inputFd)
{
    // Done before parseOptions(), because later errors quote the arguments and D-Bus strings must
    // be valid UTF-8. The number reported starts at 1, so the argument at index 0 is "argument 1".
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        if (!isValidUtf8(arguments[i]))
            return usageError("argument " + number + " is not valid UTF-8");
        if (arguments[i].find('\0') != std::string::npos)
            return usageError("argument " + number + " holds a NUL byte" + std::string(NulTail));
    }

    // The order of the next tests sets what wins: a faulty option beats --help, --help beats
    // --version, and both are answered even when the command is missing or unknown.
    const Options options = parseOptions(arguments);
    if (!options.error.empty())
        return usageError(options.error);
    if (options.help)
        return only(Command::Action::Help);
    if (options.version)
        return only(Command::Action::Version);

    // Checked for every command, and before misplacedOption(), so "log --user --system" gets this
    // error first.
    if (options.user && options.system)
        return usageError("--user and --system exclude each other");

    // Kept in milliseconds while the option is given in seconds: --timeout 30 becomes 30000.
    int timeoutMs = Command::DefaultTimeoutMs;
    if (options.timeout) {
        const std::optional<int> seconds = numberIn(*options.timeout, 1, MaxTimeoutSeconds);
        if (!seconds)
            return usageError("--timeout takes a whole number of seconds from 1 to " +
                              std::to_string(MaxTimeoutSeconds));
        timeoutMs = *seconds * 1000;
    }

    const std::vector<std::string> &positional = options.positional;
    if (positional.empty())
        return usageError("no command given: use " + std::string(Verbs));
    // A reference into options, which lives until the function returns; values is a copy of the
    // words after the verb.
    const std::string &verb = positional.front();
    const std::vector<std::string> values(positional.begin() + 1, positional.end());
    const bool takesId = verb == "status" || verb == "release" || verb == "delete";
    // Has to come before misplacedOption(), or "foo --wait" would be told where --wait applies
    // instead of that foo is no command.
    if (verb != "sms" && verb != "mail" && verb != "queue" && verb != "log" && !takesId)
        return usageError("unknown command '" + verb + "': use " + std::string(Verbs));
    if (auto error = misplacedOption(options, verb))
        return usageError(std::move(*error));

    Command command;
    if (verb == "log") {
        command = logCommand(options, values);
    } else if (takesId) {
        // More than one ID is refused as a whole; none of them is acted on.
        if (values.size() != 1)
            return usageError(verb + " takes one ID, got " + std::to_string(values.size()) + " argument(s)");
        const std::optional<std::int64_t> id = messageId(values[0]);
        if (!id)
            return usageError("ID must be a whole number from 1 to " +
                              std::to_string(std::numeric_limits<std::int64_t>::max()));
        command.id = *id;
        command.json = options.json;
        // takesId leaves only three verbs, so what is neither status nor release must be delete. A
        // further verb added to takesId needs its own case here, or it would delete.
        command.action = verb == "status"    ? Command::Action::Status
                         : verb == "release" ? Command::Action::Release
                                             : Command::Action::Delete;
    } else if (verb == "queue") {
        if (!values.empty())
            return usageError("queue takes no arguments, got " + std::to_string(values.size()));
        command.json = options.json;
        command.action = Command::Action::Queue;
    } else {
        // Only sms and mail are left, as unknown verbs were refused above.
        command = sendCommand(options, values, verb == "mail", inputFd);
    }
    // logCommand() and sendCommand() may have returned a usage error, which is passed on as it is.
    if (command.action != Command::Action::UsageError) {
        command.timeoutMs = timeoutMs;
        // An empty instance means that neither option was given and leaves the choice of the bus
        // open. For log it stays empty, as misplacedOption() refuses both options there.
        command.instance = options.user ? "session" : options.system ? "system" : "";
    }
    return command;
}

} // namespace parcelwick::cli
