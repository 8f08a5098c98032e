#pragma once

#include "clienttext/TextSink.h"

#include <string>
#include <vector>

namespace parcelwick::cli {

// parcelwick-send from its arguments (without the program name) to its exit code: help and
// version go to out, every failure is one line on err. inputFd is read only for a BODY of "-".
[[nodiscard]] int runSendTool(const std::vector<std::string> &arguments, int inputFd, clienttext::TextSink &out,
                              clienttext::TextSink &err);

} // namespace parcelwick::cli
