#include "sendmail/RawMailCall.h"

#include "busclient/BusConnection.h"
#include "busclient/QueueCalls.h"

#include <optional>

#include <sysexits.h>

namespace parcelwick::sendmail {

using parcelwick::busclient::BusFailure;
using parcelwick::busclient::Message;

namespace {
constexpr char ProgramName[] = "parcelwick-sendmail";
constexpr char Method[] = "QueueRawMail";

// QueueRawMail(ay message, s envelope_sender, as recipients).
Message newCall(std::string_view bytes, const std::string &sender, const std::vector<std::string> &recipients)
{
    Message message = parcelwick::busclient::newQueueCall(Method);
    if (!message)
        return message;
    DBusMessageIter arguments;
    DBusMessageIter array;
    dbus_message_iter_init_append(message.get(), &arguments);
    if (!dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, &array))
        return nullptr;
    const char *data = bytes.data();
    if (!dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &data, static_cast<int>(bytes.size())) ||
        !dbus_message_iter_close_container(&arguments, &array)) {
        dbus_message_iter_abandon_container_if_open(&arguments, &array);
        return nullptr;
    }
    if (!parcelwick::busclient::appendText(&arguments, sender) ||
        !parcelwick::busclient::appendTextArray(&arguments, recipients))
        return nullptr;
    return message;
}

// Whether the bus let go of the connection before Parcelwick answered: said so in the bus's
// words, since a bus drops a client that sends a message over its max_message_size without
// giving a reason.
bool closedBeforeAnswer(const BusFailure &failure)
{
    using Kind = BusFailure::Kind;
    switch (failure.kind) {
    case Kind::Disconnected:
        return true;
    case Kind::NoReply:
    case Kind::AccessDenied:
    case Kind::InvalidArgs:
    case Kind::NotOffered:
    case Kind::Other:
        return failure.connectionClosed;
    default:
        return false;
    }
}

int exitCodeOf(BusFailure::Kind kind)
{
    using Kind = BusFailure::Kind;
    switch (kind) {
    case Kind::NoSuchUser:
        return EX_NOUSER;
    case Kind::NoBus:
    case Kind::ServiceUnknown:
    case Kind::StartFailed:
    case Kind::NoReply:
    case Kind::Disconnected:
    case Kind::Refused:
    case Kind::LimitsExceeded:
    case Kind::BusOutOfMemory:
        return EX_TEMPFAIL; // try again later
    case Kind::AccessDenied:
        return EX_NOPERM; // the caller may not do this: trying again will not help
    case Kind::CallNotBuilt:
    case Kind::InvalidArgs:
    case Kind::NotOffered:
    case Kind::UnexpectedReply:
    case Kind::Unexplained:
    case Kind::Other:
        break;
    }
    return EX_SOFTWARE;
}

// What a failed call means for the caller; messageBytes is the size of the message sent.
CallOutcome outcomeOf(const BusFailure &failure, std::size_t messageBytes)
{
    const std::string bus(parcelwick::busclient::busName(failure.bus));
    // Parcelwick answers with LimitsExceeded too (a user's MaxQueuedPerUser): that refusal is its
    // own, and says its reason.
    const bool fromBus = failure.origin != BusFailure::Origin::Server;
    if (failure.kind == BusFailure::Kind::LimitsExceeded && fromBus)
        return {EX_TEMPFAIL,
                "the " + bus + " refused the message of " + std::to_string(messageBytes) + " bytes: " + failure.text};
    if (failure.kind == BusFailure::Kind::BusOutOfMemory && fromBus)
        return {EX_TEMPFAIL, "the " + bus + " is out of memory: " + failure.text};
    if (closedBeforeAnswer(failure)) {
        std::string line = "the " + bus + " closed the connection before Parcelwick answered";
        if (messageBytes >= std::size_t{1024} * 1024)
            line += " (the message of " + std::to_string(messageBytes) +
                    " bytes may be larger than the bus accepts: see max_message_size in its configuration)";
        return {EX_TEMPFAIL, line + parcelwick::busclient::changeInDoubt(Method)};
    }
    return {exitCodeOf(failure.kind), parcelwick::busclient::describe(failure, ProgramName)};
}
} // namespace

CallOutcome queueRawMail(std::string_view message, const std::string &sender,
                         const std::vector<std::string> &recipients, int timeoutMs,
                         parcelwick::busclient::InstanceChoice instance)
{
    if (message.size() > MaxMessageBytes) // libdbus would end the program rather than build it
        return {EX_DATAERR, "the message is " + std::to_string(message.size()) + " bytes, more than the " +
                                std::to_string(MaxMessageBytes) + " one D-Bus call carries"};
    parcelwick::busclient::BusConnection bus;
    if (const std::optional<BusFailure> failure = bus.connectToParcelwick(instance))
        return outcomeOf(*failure, message.size());

    const Message call = newCall(message, sender, recipients);
    if (!call)
        return outcomeOf(parcelwick::busclient::callNotBuilt(), message.size());
    const parcelwick::busclient::CallResult result = bus.call(call.get(), timeoutMs);
    if (result.failure)
        return outcomeOf(*result.failure, message.size());
    if (!parcelwick::busclient::readMessageId(result.reply.get()))
        return outcomeOf(parcelwick::busclient::unexpectedReply(Method, result.reply.get()), message.size());
    return {};
}

} // namespace parcelwick::sendmail
