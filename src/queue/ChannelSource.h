#pragma once

#include "channels/Channel.h"

#include <memory>

namespace parcelwick::queue {

// Where the send cycle gets the channel of one attempt.
class ChannelSource {
public:
    virtual ~ChannelSource() = default;
    // A new channel for one attempt at message, the one its kind and the settings select;
    // nullptr when none is configured for it. Throws what making it throws (LogDatabaseError when
    // its log cannot be opened).
    [[nodiscard]] virtual std::unique_ptr<channels::Channel> open(const channels::QueuedMessage &message) = 0;
};

} // namespace parcelwick::queue
