#pragma once

#include "clienttext/TextSink.h"

#include <optional>
#include <string_view>

namespace parcelwick::clienttext {

// What every client answers alike before it reaches the bus: --help, --version, and a command
// line it could not read.
enum class CommonRequest { None, Help, Version, UsageError };

// The common request of a tool's parsed action; its Action enum names Help, Version and
// UsageError.
template <typename Action> [[nodiscard]] constexpr CommonRequest commonRequestOf(Action action)
{
    if (action == Action::Help)
        return CommonRequest::Help;
    if (action == Action::Version)
        return CommonRequest::Version;
    return action == Action::UsageError ? CommonRequest::UsageError : CommonRequest::None;
}

// How a tool names itself and what it exits with after a usage error.
struct ClientName {
    std::string_view program;
    int usageExit;
};

// The answer to request: the usage or the version line on out (exit 0), or the usage error
// with where to read the usage on err (exit usageExit). nullopt for None: the tool goes on.
[[nodiscard]] std::optional<int> answerCommonRequest(CommonRequest request, ClientName client, std::string_view usage,
                                                     std::string_view error, TextSink &out, TextSink &err);

} // namespace parcelwick::clienttext
