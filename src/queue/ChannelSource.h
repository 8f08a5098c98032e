#pragma once

#include "channels/Channel.h"
#include "protocol/MsgKind.h"

#include <QSet>
#include <QString>

#include <memory>

namespace parcelwick::queue {

struct QueueRow;

// Where the send cycle gets the channel of one attempt.
class ChannelSource {
public:
    virtual ~ChannelSource() = default;
    // A new channel for one attempt at message, the one its kind and the settings select;
    // nullptr when none is configured for it. Throws what making it throws (LogDatabaseError when
    // its log cannot be opened).
    [[nodiscard]] virtual std::unique_ptr<channels::Channel> open(const channels::QueuedMessage &message) = 0;
    // The same, for a source whose channels go by a route of accounts: those in pausedAccounts
    // (see channels::RefusedAccount) are passed over.
    [[nodiscard]] virtual std::unique_ptr<channels::Channel> openRoute(const channels::QueuedMessage &message,
                                                                       const QSet<QString> &pausedAccounts)
    {
        (void)pausedAccounts;
        return open(message);
    }
    // Whether the settings configure a channel for messages of kind at all; without one, open()
    // gives nullptr for them. A source without settings says true.
    [[nodiscard]] virtual bool hasChannelFor(protocol::MsgKind kind) const
    {
        (void)kind;
        return true;
    }
    // Whether an attempt at row has an account left that is not paused; a source without routes
    // says true (its channel's pause is the cycle's own).
    [[nodiscard]] virtual bool routeOpen(const QueueRow &row, const QSet<QString> &pausedAccounts)
    {
        (void)row;
        (void)pausedAccounts;
        return true;
    }
};

} // namespace parcelwick::queue
