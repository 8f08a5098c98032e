#pragma once

#include "channels/Timeouts.h"
#include "queue/ChannelSource.h"

#include <QString>

class TMailConfig;

namespace parcelwick::queue {

// The program's channels as the settings choose them: e-mail through SMTP, SMS through PromoSMS
// or SerwerSMS. Each attempt gets a new sender, which reads the settings file and opens a log
// connection of its own; its log rows are tied to the message.
class SenderChannels final : public ChannelSource {
public:
    // choice: the settings object whose channel choices are followed; it outlives this.
    SenderChannels(const QString &dataFolder, const TMailConfig &choice);

    std::unique_ptr<channels::Channel> open(const channels::QueuedMessage &message) override;

    void setTimeouts(const channels::SenderTimeouts &timeouts) { m_timeouts = timeouts; }
    // Every log row of a send is also one line on standard error (the headless program).
    void setConsoleLog(bool on) { m_consoleLog = on; }

private:
    const QString m_dataFolder;
    const TMailConfig &m_choice;
    channels::SenderTimeouts m_timeouts;
    bool m_consoleLog = false;
};

} // namespace parcelwick::queue
