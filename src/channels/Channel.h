#pragma once

#include "channels/AttemptResult.h"

namespace parcelwick::channels {

struct QueuedMessage;

// A way out for queued messages: one object serves one attempt. The SMTP sender and the SMS
// gateways' senders are the program's channels; tests put fakes in their place.
class Channel {
public:
    virtual ~Channel() = default;

    // One attempt at message, with its log row(s) written as it goes. Never throws: an error the
    // channel does not handle comes back in AttemptResult::escaped.
    [[nodiscard]] virtual AttemptResult deliver(const QueuedMessage &message) = 0;
    // Writes back the settings the channel read, with what the attempt changed in them (a refresh
    // token the provider replaced, a password given its protected form): the explicit save before
    // the channel is freed. Throws ConfigError.
    virtual void saveSettings() = 0;
};

} // namespace parcelwick::channels
