#pragma once

#include "busclient/BusAddress.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace parcelwick::sendmail {

// QueueRawMail on Parcelwick's queue interface, over a private connection to the bus of the
// Parcelwick chosen.

// How the call ended: a sysexits.h code and, unless it is EX_OK, one line for the user.
struct CallOutcome {
    int code = 0;
    std::string message;
};

// The most bytes one message may have: the longest byte array a D-Bus message carries.
inline constexpr std::size_t MaxMessageBytes = std::size_t{64} * 1024 * 1024;

// Hands message (at most MaxMessageBytes) to Parcelwick with its envelope and waits up to
// timeoutMs for the answer, which comes once the message is stored. The call goes to the
// well-known name, so the bus starts a registered server that is not running. sender and
// recipients must be valid UTF-8 without NUL, as the address readers leave them.
[[nodiscard]] CallOutcome queueRawMail(std::string_view message, const std::string &sender,
                                       const std::vector<std::string> &recipients, int timeoutMs,
                                       parcelwick::busclient::InstanceChoice instance);

} // namespace parcelwick::sendmail
