#pragma once

#include <optional>
#include <string>
#include <vector>

namespace parcelwick::cli {

// The options of parcelwick-send and its positional arguments, before any meaning is given to
// them.
struct Options {
    bool help = false;                    // -h, --help
    bool version = false;                 // --version
    std::vector<std::string> attachments; // every --attach FILE, in order
    std::optional<std::string> account;   // the last --account NAME
    std::optional<std::string> timeout;   // the last --timeout SECONDS
    bool wait = false;                    // --wait[=SECONDS]
    std::optional<std::string> waitValue; // SECONDS of the last --wait, when it had one
    bool quiet = false;                   // -q, --quiet
    bool json = false;                    // --json
    bool errors = false;                  // --errors
    bool mail = false;                    // --mail
    bool sms = false;                     // --sms
    std::optional<std::string> count;     // the last -n N
    bool user = false;                    // --user
    bool system = false;                  // --system
    std::vector<std::string> positional;
    std::string error; // not empty: the arguments break the grammar; one line for the user
};

// Splits the arguments (without the program name) by the grammar parcelwick-send had when it
// used QCommandLineParser, with its error texts, so scripts and users see no difference:
// options may stand anywhere among the positional arguments; "--" ends the options; a lone "-"
// is positional; "--name=value" and "--name value" both give a value, except for --wait, whose
// value is optional and so comes only after '='; "-hx" is the short options h and x; "-n5",
// "-n=5" and "-n 5" all give -n the value 5. All arguments are read; a value error ("Missing
// value after '--attach'.") outranks unknown options, which are named together ("Unknown option
// 'x'." or "Unknown options: x, y.").
[[nodiscard]] Options parseOptions(const std::vector<std::string> &arguments);

} // namespace parcelwick::cli
