#pragma once

#include "channels/Channel.h"
#include "channels/QueuedMessage.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace parcelwick::channels {

// One account of a route: how to open its channel for one try.
struct RouteStep {
    QString key;   // the pause key of the account ("smtp:work", "sms:promosms")
    QString label; // how the user reads its name
    // Throws what making the channel throws (LogDatabaseError).
    std::function<std::unique_ptr<Channel>()> open;
};

// One attempt through a route of accounts: the first one, then each next one in turn for as long
// as a try fails for a reason that is not the message's (AttemptResult::relayFault). A refusal of
// the message or its recipients ends the attempt. Accounts paused when the attempt starts are
// passed over. Every try writes its own log row; recipients an earlier try delivered to, or had
// refused for good, are not asked again. The answer is the last try's, with every try's
// recipients and every account found refused (AttemptResult::refusedAccounts).
class FallbackChannel final : public Channel {
public:
    FallbackChannel(std::vector<RouteStep> steps, QSet<QString> paused);

    [[nodiscard]] AttemptResult deliver(const QueuedMessage &message) override;
    // Saves what each try's channel read; the first failure is thrown once all were saved.
    void saveSettings() override;
    // Given to each try's channel; told, too, before another account is tried after an earlier
    // one delivered to some recipients.
    void reportProgressTo(ProgressSink sink) override { m_progress = std::move(sink); }

private:
    std::vector<RouteStep> m_steps;
    QSet<QString> m_paused;
    std::vector<std::unique_ptr<Channel>> m_opened;
    ProgressSink m_progress;
};

} // namespace parcelwick::channels
