#pragma once

#include "cli/ServerCall.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace parcelwick::cli {

// Told of each failed attempt to send the message waited for, once per attempt number.
using FailedAttemptSink = std::function<void(std::int32_t attempts, std::string_view error)>;

// Waits until Parcelwick reports message id delivered (code Queued), deleted without delivery
// (NotDelivered), held (Held) or no longer known (LostTrack), or until waitSeconds have passed
// (TimeUp); a broken bus connection is LostTrack too. link must have watched the queue's signals since
// before the message was queued. Besides listening, it asks GetMessage at once and every few
// seconds, each time waiting at most timeoutMs for the answer, so a missed signal or a
// restarted server cannot keep it waiting past its time. Signals of other messages are ignored.
[[nodiscard]] CallOutcome waitForDelivery(const ServerLink &link, std::int64_t id, int waitSeconds, int timeoutMs,
                                          const FailedAttemptSink &onFailedAttempt);

} // namespace parcelwick::cli
