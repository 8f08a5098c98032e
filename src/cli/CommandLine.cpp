#include "cli/CommandLine.h"

#include "cli/Options.h"
#include "cli/Paths.h"
#include "cli/Utf8.h"
#include "protocol/FieldLimits.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int MaxTimeoutSeconds = 3600;

// The attachments field holds absolute paths separated by this character.
constexpr char AttachmentSeparator = ';';

// A D-Bus string ends at NUL, so text holding one would arrive cut short.
constexpr std::string_view NulTail = ", which a message text cannot carry";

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
    if (first == std::string_view::npos)
        return std::nullopt;
    text = text.substr(first, text.find_last_not_of(Blanks) - first + 1);
    if (text.starts_with('+') && !text.substr(1).starts_with('-'))
        text.remove_prefix(1); // from_chars takes only '-'
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The server cuts a field that does not fit; for an address or a path list that would change
// where the message goes, so such input is refused instead.
std::optional<std::string> tooLong(std::string_view what, std::string_view value, int maxBytes)
{
    if (value.size() <= static_cast<std::size_t>(maxBytes))
        return std::nullopt;
    return std::string(what) + " is " + std::to_string(value.size()) +
           " bytes long in UTF-8; the queue keeps at most " + std::to_string(maxBytes);
}

// Resolves file into absolute, the path the queue will hold, and checks that this path names a
// readable file now. The cleaned path is checked, not the one typed: after a symbolic link, ".."
// leads the kernel elsewhere than the text. stat() follows links, so a link to a file is fine.
std::optional<std::string> checkAttachment(const std::string &file, std::string &absolute)
{
    if (file.empty())
        return "--attach needs a file name";
    if (file.starts_with('/')) {
        absolute = absoluteFilePath(file, "/");
    } else {
        const std::optional<std::string> folder = currentFolder();
        if (!folder) {
            const std::string reason = std::strerror(errno);
            return "the attachment " + file + " cannot be found: the working folder is unknown (" + reason + ")";
        }
        absolute = absoluteFilePath(file, *folder);
    }
    // Only the working folder's part can be faulty here; the argument itself was checked.
    if (!isValidUtf8(absolute))
        return "the attachment " + file + " is in a folder whose path is not valid UTF-8";
    if (absolute.find(AttachmentSeparator) != std::string::npos)
        return "the attachment path " + absolute + " contains ';', which separates attachments in the queue";
    struct stat status {};
    if (::stat(absolute.c_str(), &status) != 0)
        return "the attachment " + absolute + " does not exist";
    if (!S_ISREG(status.st_mode))
        return "the attachment " + absolute + " is not a regular file";
    if (::access(absolute.c_str(), R_OK) != 0)
        return "the attachment " + absolute + " cannot be read";
    return std::nullopt;
}

struct Input {
    std::string bytes;
    int error = 0; // errno of the read that failed; 0 when the end was reached
};

Input readToEnd(int fd)
{
    Input input;
    char buffer[64 * 1024];
    for (;;) {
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
    return R"(Usage: parcelwick-send sms NUMBER TEXT
       parcelwick-send mail RECIPIENTS SUBJECT BODY [--attach FILE]...

Hands one message to Parcelwick over the D-Bus session bus; Parcelwick queues it and
sends it later. When Parcelwick is not running, the bus starts it if it is registered
for activation (parcelwick /regserverperuser, or parcelwick-enroller).

  BODY "-"           read the mail body from standard input (UTF-8)
  --attach FILE      attach FILE (repeatable); it must exist and its path must not contain ';'
  --timeout SECONDS  wait at most this long for Parcelwick's answer (default 30)
  -h, --help         show this help
  --version          show the version
Put -- before arguments that start with '-'.

Exit status:
  0  the message is queued
  1  Parcelwick refused the message or could not store it
  2  usage error (arguments, attachments, input); nothing was sent
  3  Parcelwick cannot be reached: no session bus, not registered, or it failed to start;
     nothing was queued
  4  no answer in time or the connection broke; the message may or may not be queued
)";
}

Command parseCommandLine(const std::vector<std::string> &arguments, int inputFd)
{
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        if (!isValidUtf8(arguments[i]))
            return usageError("argument " + number + " is not valid UTF-8");
        if (arguments[i].find('\0') != std::string::npos)
            return usageError("argument " + number + " holds a NUL byte" + std::string(NulTail));
    }

    const Options options = parseOptions(arguments);
    if (!options.error.empty())
        return usageError(options.error);
    if (options.help)
        return only(Command::Action::Help);
    if (options.version)
        return only(Command::Action::Version);

    Command command;
    if (options.timeout) {
        const std::optional<int> seconds = wholeNumber(*options.timeout);
        if (!seconds || *seconds < 1 || *seconds > MaxTimeoutSeconds)
            return usageError("--timeout takes a whole number of seconds from 1 to " +
                              std::to_string(MaxTimeoutSeconds));
        command.timeoutMs = *seconds * 1000;
    }

    const std::vector<std::string> &positional = options.positional;
    if (positional.empty())
        return usageError("no command given: use sms or mail");
    const std::string &verb = positional.front();
    const std::vector<std::string> values(positional.begin() + 1, positional.end());

    if (verb == "sms") {
        if (values.size() != 2)
            return usageError("sms takes NUMBER and TEXT, got " + std::to_string(values.size()) + " argument(s)");
        if (!options.attachments.empty())
            return usageError("--attach applies to mail only");
        if (isBlank(values[0]))
            return usageError("NUMBER is empty");
        if (auto error = tooLong("NUMBER", values[0], AdresatSize))
            return usageError(std::move(*error));
        command.call = {"PutSMS", values};
        command.action = Command::Action::Send;
        return command;
    }
    if (verb != "mail")
        return usageError("unknown command '" + verb + "': use sms or mail");

    if (values.size() != 3)
        return usageError("mail takes RECIPIENTS, SUBJECT and BODY, got " + std::to_string(values.size()) +
                          " argument(s)");
    if (isBlank(values[0]))
        return usageError("RECIPIENTS is empty");
    if (auto error = tooLong("RECIPIENTS", values[0], AdresatSize))
        return usageError(std::move(*error));
    if (auto error = tooLong("SUBJECT", values[1], TematSize))
        return usageError(std::move(*error));

    std::string attachments;
    for (const std::string &file : options.attachments) {
        std::string absolute;
        if (auto error = checkAttachment(file, absolute))
            return usageError(std::move(*error));
        if (!attachments.empty())
            attachments += AttachmentSeparator;
        attachments += absolute;
    }
    if (auto error = tooLong("the attachment list", attachments, AttachmentsSize))
        return usageError(std::move(*error));

    std::string body = values[2];
    if (body == "-") {
        Input input = readToEnd(inputFd);
        if (input.error != 0)
            return usageError(std::string("standard input cannot be read: ") + std::strerror(input.error));
        if (!isValidUtf8(input.bytes))
            return usageError("standard input is not valid UTF-8 text");
        if (input.bytes.find('\0') != std::string::npos)
            return usageError("standard input holds a NUL byte" + std::string(NulTail));
        body = std::move(input.bytes);
    }

    command.call = options.attachments.empty()
                       ? SendCall{"PutMail", {values[0], values[1], std::move(body)}}
                       : SendCall{"PutExtMail", {values[0], values[1], std::move(body), std::move(attachments)}};
    command.action = Command::Action::Send;
    return command;
}
