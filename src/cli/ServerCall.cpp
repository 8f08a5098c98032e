#include "cli/ServerCall.h"

#include "cli/BusReply.h"
#include "protocol/BusNames.h"

#include <cstdlib>
#include <optional>
#include <utility>

namespace {
constexpr std::string_view SpawnErrorPrefix = "org.freedesktop.DBus.Error.Spawn.";

// A call that changes a message, in the words its failures are told with.
struct Change {
    std::string_view verb; // "Parcelwick could not <verb> the message"
    std::string_view done; // "the message may or may not have been <done>"
};

// What method does to a message; nothing for the calls that only ask.
std::optional<Change> changeOf(std::string_view method)
{
    if (method.starts_with("Queue"))
        return Change{"queue", "queued"};
    if (method == "Release")
        return Change{"release", "released"};
    if (method == "Delete")
        return Change{"delete", "deleted"};
    return std::nullopt;
}

// After a failure that leaves it open whether method took effect, for the calls that change a message.
std::string unsureTail(std::string_view method)
{
    const std::optional<Change> change = changeOf(method);
    return change ? "; the message may or may not have been " + std::string(change->done) : std::string();
}

CallOutcome noSessionBus(const BusError &error)
{
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string reason(error.message());
    if (!address || *address == '\0')
        return {ExitCode::Unreachable,
                "no D-Bus session bus: DBUS_SESSION_BUS_ADDRESS is not set and no user bus was found (" + reason + ")"};
    return {ExitCode::Unreachable, "cannot reach the D-Bus session bus at " + std::string(address) + ": " + reason};
}

// Nothing has been sent when building the call fails, so the message is certainly not queued.
CallOutcome callNotBuilt()
{
    return {ExitCode::Refused, "the D-Bus call cannot be built: out of memory; nothing was sent"};
}

// A reply whose arguments are not what method answers with: another program owns the name, or
// an incompatible version.
CallOutcome unexpectedReply(std::string_view method, DBusMessage *reply)
{
    const char *signature = dbus_message_get_signature(reply);
    const std::string text =
        "Parcelwick answered " + std::string(method) + " with unexpected values (" + (signature ? signature : "") + ")";
    if (changeOf(method))
        return {ExitCode::NoAnswer, text + unsureTail(method)};
    return {ExitCode::Refused, text};
}
} // namespace

CallOutcome outcomeOf(std::string_view method, std::string_view errorName, std::string_view errorText, int timeoutMs)
{
    const std::string text(errorText);
    const std::optional<Change> change = changeOf(method);
    const bool queueing = method.starts_with("Queue");
    if (errorName == AutomationBus::ErrorFailed)
        return {ExitCode::Refused, (change ? "Parcelwick could not " + std::string(change->verb) + " the message: "
                                           : "Parcelwick could not answer " + std::string(method) + ": ") +
                                       text};
    if (errorName == DBUS_ERROR_SERVICE_UNKNOWN)
        return {ExitCode::Unreachable,
                "Parcelwick is not running and not registered for D-Bus activation; register it "
                "with 'parcelwick /regserverperuser' or parcelwick-enroller, or start parcelwick"};
    if (errorName.starts_with(SpawnErrorPrefix))
        return {ExitCode::Unreachable, "the session bus could not start Parcelwick: " + text};
    if (errorName == DBUS_ERROR_NO_REPLY || errorName == DBUS_ERROR_TIMEOUT || errorName == DBUS_ERROR_TIMED_OUT)
        // Also what the bus says when the server leaves without replying, so no "timed out" here.
        return {ExitCode::NoAnswer, "Parcelwick gave no answer (waited up to " + std::to_string(timeoutMs / 1000) +
                                        " s)" + unsureTail(method)};
    if (errorName == DBUS_ERROR_DISCONNECTED)
        return {ExitCode::NoAnswer,
                "the connection to the session bus broke before Parcelwick answered" + unsureTail(method)};
    if (errorName == DBUS_ERROR_UNKNOWN_METHOD || errorName == DBUS_ERROR_UNKNOWN_INTERFACE ||
        errorName == DBUS_ERROR_UNKNOWN_OBJECT)
        return {ExitCode::Refused, "Parcelwick does not offer " + std::string(method) +
                                       ": it is probably older than parcelwick-send (" + text + ")"};
    // Whoever owns the name turned the call down: another program, or an incompatible version.
    return {ExitCode::Refused, (queueing ? "Parcelwick refused the message: " : "Parcelwick refused the request: ") +
                                   std::string(errorName) + ": " + text};
}

CallOutcome ServerLink::connect()
{
    BusError error;
    // A connection of our own (a shared one must not be closed), closed when the run is done.
    m_bus.reset(dbus_bus_get_private(DBUS_BUS_SESSION, error.get()));
    if (!m_bus)
        return noSessionBus(error);
    // libdbus would end the whole program with _exit(1) if the bus went away; we say what
    // happened instead.
    dbus_connection_set_exit_on_disconnect(m_bus.get(), FALSE);
    return {};
}

CallOutcome ServerLink::watchQueueSignals(int timeoutMs)
{
    // AddMatch by hand rather than dbus_bus_add_match(), whose wait for the bus has no bound of ours.
    const Message message(
        dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "AddMatch"));
    const std::string rule = queueSignalRule();
    const char *text = rule.c_str();
    if (!message || !dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID))
        return callNotBuilt();
    BusError error;
    const Message reply(dbus_connection_send_with_reply_and_block(m_bus.get(), message.get(), timeoutMs, error.get()));
    if (reply)
        return {};
    // Nothing has been queued yet, whatever went wrong.
    return {ExitCode::Refused, "the session bus will not pass on Parcelwick's signals: " + std::string(error.name()) +
                                   ": " + std::string(error.message()) + "; nothing was sent"};
}

CallOutcome ServerLink::call(DBusMessage *message, std::string_view method, int timeoutMs, Message &reply)
{
    BusError error;
    // Auto-start is on by default: the bus activates a registered server that is not running.
    reply.reset(dbus_connection_send_with_reply_and_block(m_bus.get(), message, timeoutMs, error.get()));
    if (reply)
        return {};
    if (!error.isSet()) // libdbus always names the reason; this only keeps a broken promise from counting as done
        return {ExitCode::NoAnswer, "unexpected answer from the session bus" + unsureTail(method)};
    return outcomeOf(method, error.name(), error.message(), timeoutMs);
}

CallOutcome ServerLink::queue(const SendCall &sendCall, int timeoutMs, std::int64_t &id)
{
    const Message message = newQueueCall(sendCall);
    if (!message)
        return callNotBuilt();
    Message reply;
    if (CallOutcome outcome = call(message.get(), sendCall.method, timeoutMs, reply); outcome.code != ExitCode::Queued)
        return outcome;
    const std::optional<std::int64_t> answer = readMessageId(reply.get());
    if (!answer)
        return unexpectedReply(sendCall.method, reply.get());
    id = *answer;
    return {};
}

CallOutcome ServerLink::getMessage(std::int64_t id, int timeoutMs, MessageFields &info)
{
    const Message message = newMessageCall("GetMessage", id);
    if (!message)
        return callNotBuilt();
    Message reply;
    if (CallOutcome outcome = call(message.get(), "GetMessage", timeoutMs, reply); outcome.code != ExitCode::Queued)
        return outcome;
    std::optional<MessageFields> answer = readMessageFields(reply.get());
    if (!answer)
        return unexpectedReply("GetMessage", reply.get());
    info = std::move(*answer);
    return {};
}

CallOutcome ServerLink::listQueue(int timeoutMs, std::vector<ListedMessage> &queue)
{
    const Message message(dbus_message_new_method_call(AutomationBus::ServiceName, AutomationBus::ObjectPath,
                                                       AutomationBus::QueueInterfaceName, "ListQueue"));
    if (!message)
        return callNotBuilt();
    Message reply;
    if (CallOutcome outcome = call(message.get(), "ListQueue", timeoutMs, reply); outcome.code != ExitCode::Queued)
        return outcome;
    std::optional<std::vector<ListedMessage>> answer = readQueue(reply.get());
    if (!answer)
        return unexpectedReply("ListQueue", reply.get());
    queue = std::move(*answer);
    return {};
}

CallOutcome ServerLink::changeMessage(const char *method, std::int64_t id, int timeoutMs)
{
    const Message message = newMessageCall(method, id);
    if (!message)
        return callNotBuilt();
    // The reply carries nothing; whatever a later server may add to it is of no use here.
    Message reply;
    return call(message.get(), method, timeoutMs, reply);
}
