#include "cli/DeliveryWait.h"

#include "cli/BusReply.h"
#include "clienttext/ReaderText.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parcelwick::cli {

using parcelwick::busclient::Message;

namespace {
using Clock = std::chrono::steady_clock;

// How often the message's state is asked while no signal ends the wait.
constexpr std::chrono::seconds PollInterval{3};

// Turns what the server says about the message into the end of the wait, if it is one, and
// reports each failed attempt once, whether a signal or an answer to GetMessage told of it.
class Tracker {
public:
    Tracker(std::int64_t id, const FailedAttemptSink &onFailedAttempt, std::string_view busName)
        : m_id(id)
        , m_onFailedAttempt(onFailedAttempt)
        , m_busName(busName)
    {
    }

    std::optional<CallOutcome> onSignal(const QueueSignal &signal)
    {
        if (signal.id != m_id)
            return std::nullopt;
        switch (signal.kind) {
        case QueueSignal::Kind::Queued:
            return std::nullopt;
        case QueueSignal::Kind::AttemptFailed:
            noteAttempts(signal.attempts, signal.text);
            return std::nullopt;
        case QueueSignal::Kind::Delivered:
            return CallOutcome{};
        case QueueSignal::Kind::Deleted:
            return deleted();
        case QueueSignal::Kind::Held:
            return held(signal.text);
        }
        return std::nullopt;
    }

    std::optional<CallOutcome> onState(const MessageFields &info)
    {
        // An attempt without a channel leaves no log row, hence no last_error: no_channel says why.
        if (const std::optional<std::int64_t> attempts = numberValue(info, "attempts"))
            noteAttempts(*attempts,
                         textValue(info, "last_error").value_or(textValue(info, "no_channel").value_or(std::string())));
        const std::string state = textValue(info, "state").value_or(std::string());
        if (state == "delivered")
            return CallOutcome{};
        if (state == "deleted")
            return deleted();
        if (state == "held")
            return held(textValue(info, "hold_reason").value_or(std::string()));
        if (state == "unknown")
            return CallOutcome{ExitCode::LostTrack, "Parcelwick no longer knows message " + std::to_string(m_id) +
                                                        "; whether it was delivered cannot be told"};
        return std::nullopt; // queued, being sent, or a state this version does not know: not the end
    }

    CallOutcome timeUp(int waitSeconds) const
    {
        return {ExitCode::TimeUp, "message " + std::to_string(m_id) + " was not delivered within " +
                                      std::to_string(waitSeconds) + " s; it stays queued"};
    }

    CallOutcome busLost() const
    {
        return {ExitCode::LostTrack, "the connection to the " + std::string(m_busName) +
                                         " broke while waiting for message " + std::to_string(m_id) +
                                         "; it was queued, whether it is delivered cannot be told"};
    }

private:
    CallOutcome deleted() const
    {
        return {ExitCode::NotDelivered, "message " + std::to_string(m_id) + " was deleted without being delivered"};
    }

    // The send cycle passes a held message by until it is released: waiting on would only run
    // out the time.
    CallOutcome held(std::string_view reason) const
    {
        const std::string id = std::to_string(m_id);
        return {ExitCode::Held, "message " + id + " is held" +
                                    (reason.empty() ? "" : ": " + parcelwick::clienttext::readerText(reason)) +
                                    "; it stays queued (parcelwick-send release " + id + " sends it again)"};
    }

    void noteAttempts(std::int64_t attempts, std::string_view error)
    {
        if (attempts <= m_reported || attempts > INT32_MAX)
            return;
        m_reported = static_cast<std::int32_t>(attempts);
        m_onFailedAttempt(m_reported, error);
    }

    std::int64_t m_id;
    const FailedAttemptSink &m_onFailedAttempt;
    std::string_view m_busName;
    std::int32_t m_reported = 0; // the highest attempt number reported
};

int millisecondsUntil(Clock::time_point when, Clock::time_point now)
{
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::clamp<decltype(wait)>(wait, 1, INT_MAX));
}
} // namespace

CallOutcome waitForDelivery(const ServerLink &link, std::int64_t id, int waitSeconds, int timeoutMs,
                            const FailedAttemptSink &onFailedAttempt)
{
    DBusConnection *bus = link.connection();
    Tracker tracker(id, onFailedAttempt, parcelwick::busclient::busName(link.bus()));
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(waitSeconds);
    Clock::time_point nextPoll = Clock::now();
    // The GetMessage under way, matched to its reply by serial (0, which no message has: none),
    // and when it counts as unanswered.
    dbus_uint32_t pollSerial = 0;
    Clock::time_point pollGivenUpAt;

    // Without a main loop: messages are taken from libdbus's queue one by one, so the reply to
    // the poll is told apart by its serial rather than through a pending call.
    for (;;) {
        while (const Message message{dbus_connection_pop_message(bus)}) {
            if (dbus_message_is_signal(message.get(), DBUS_INTERFACE_LOCAL, "Disconnected"))
                return tracker.busLost();
            if (const std::optional<QueueSignal> signal = readQueueSignal(message.get())) {
                if (std::optional<CallOutcome> end = tracker.onSignal(*signal))
                    return std::move(*end);
            } else if (pollSerial != 0 && dbus_message_get_reply_serial(message.get()) == pollSerial) {
                pollSerial = 0;
                // An error reply (the server is restarting, say) ends nothing: the next turn asks again.
                if (dbus_message_get_type(message.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN)
                    continue;
                if (const std::optional<MessageFields> info = readMessageFields(message.get())) {
                    if (std::optional<CallOutcome> end = tracker.onState(*info))
                        return std::move(*end);
                }
            }
        }

        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return tracker.timeUp(waitSeconds);
        if (pollSerial != 0 && now >= pollGivenUpAt)
            pollSerial = 0; // a late answer is dropped by its serial
        if (pollSerial == 0 && now >= nextPoll) {
            const Message poll = newMessageCall("GetMessage", id);
            dbus_uint32_t serial = 0;
            if (poll && dbus_connection_send(bus, poll.get(), &serial)) {
                pollSerial = serial;
                pollGivenUpAt = now + std::chrono::milliseconds(timeoutMs);
            }
            nextPoll = now + PollInterval;
        }
        const Clock::time_point wake = std::min(deadline, pollSerial != 0 ? pollGivenUpAt : nextPoll);
        if (!dbus_connection_read_write(bus, millisecondsUntil(wake, now)))
            return tracker.busLost();
    }
}

} // namespace parcelwick::cli
