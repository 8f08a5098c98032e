#pragma once

#include <string>
#include <string_view>

namespace parcelwick::clienttext {

// A text the server stored (a log row's, an attempt's error, a hold reason) as the person who
// runs this client reads it: protocol::displayedLogText() in the language their locale asks for
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, as the server decides its own). Untrusted bytes go
// through as they are; make the result terminalSafe() before it is shown.
[[nodiscard]] std::string readerText(std::string_view stored);

} // namespace parcelwick::clienttext
