#pragma once

#include <string>
#include <string_view>

namespace parcelwick::clienttext {

// The lines the clients write, and text for a terminal from untrusted bytes: the server's, mail
// and SMS servers' behind it, the log file's. They may hold control characters and need not even
// be UTF-8.

// text with every control character written out, so a terminal never receives an escape
// sequence: \n, \r and \t as those two characters, other C0 characters and DEL as \xNN, C1
// characters as \u00NN, and each byte of ill-formed UTF-8 as \xNN. Anything else is kept.
[[nodiscard]] std::string terminalSafe(std::string_view text);

// "program: text" and a line break, as the tools write a diagnostic: the text (a server's, say)
// on one line, its line breaks (CR, LF, CR LF) made spaces, then made terminalSafe().
[[nodiscard]] std::string diagnosticLine(std::string_view program, std::string_view text);

// "program VERSION" and a line break: what --version prints.
[[nodiscard]] std::string versionLine(std::string_view program);

// A usage error as every program reports it on standard error: diagnosticLine(program, error),
// then "Try 'program --help'." on a line of its own. Never the whole usage: it would bury the one
// line that says what is wrong.
[[nodiscard]] std::string usageErrorLines(std::string_view program, std::string_view error);

// prefix and value in lower-case hexadecimal, digits wide: hexEscape("\\x", 0x1b, 2) is "\x1b".
[[nodiscard]] std::string hexEscape(std::string_view prefix, unsigned value, int digits);

} // namespace parcelwick::clienttext
