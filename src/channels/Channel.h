#pragma once

#include "channels/AttemptResult.h"

#include <functional>

namespace parcelwick::channels {

struct QueuedMessage;

// Told, within one attempt, what became of the recipients so far (every outcome the attempt has
// had up to then) before the next part of it begins: another SMTP transaction, or another account
// of a route. What it keeps on disk is not sent again if the program dies later in the attempt.
// It throws ChannelError when it cannot keep them; the attempt then ends there.
using ProgressSink = std::function<void(const QList<RecipientOutcome> &soFar)>;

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
    // Where deliver() reports progress between the parts of an attempt; a channel whose attempt
    // has a single part never calls it.
    virtual void reportProgressTo(ProgressSink sink) { (void)sink; }
};

} // namespace parcelwick::channels
