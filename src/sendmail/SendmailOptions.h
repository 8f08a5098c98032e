#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parcelwick::sendmail {

// What sendmail's command line asks of parcelwick-sendmail.
struct SendmailCommand {
    // Send (-bm); ListQueue (-bp, or called as mailq); RunQueue (-q in any form); CheckAliases
    // (-bi, -I, or called as newaliases).
    enum class Action { Send, ListQueue, RunQueue, CheckAliases, Help, Version, UsageError };

    Action action = Action::UsageError;
    bool recipientsFromHeader = false;   // -t
    bool endAtLoneDot = true;            // false after -i, -oi or -O IgnoreDots
    std::string sender;                  // -f or -r: the bare address; empty without them (also after -f "<>")
    bool senderGiven = false;            // -f or -r was given (also as "<>")
    std::optional<std::string> fullName; // -F, not empty: valid UTF-8 without control characters
    std::vector<std::string> recipients; // the bare addresses of the arguments, in order
    // --user: "session", --system: "system", the words of PARCELWICK_BUS; empty: neither given
    std::string instance;
    std::string error; // UsageError: one line for the user
};

// Reads the arguments (without the program name) the way sendmail's getopt does: letters may
// be grouped ("-ti"), an option's value follows it in the same argument ("-fa@b") or is the
// next one ("-f a@b"), options may stand among the recipients, "--" ends the options. Only
// --help, --version, --user and --system (which exclude each other) are long options. -bp, -bi
// (-I) and -q... choose their modes; the options of other modes (-bs, -bd and the like) and
// unknown ones are UsageErrors; so are recipients and -f addresses that cannot be read, and a -F
// name that is not UTF-8 or holds control characters.
[[nodiscard]] SendmailCommand parseSendmailArguments(const std::vector<std::string> &arguments);

// The --help text, ending with a line break.
[[nodiscard]] std::string_view sendmailUsage();

} // namespace parcelwick::sendmail
