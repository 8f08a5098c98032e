/*
 * Sorts D-Bus errors into kinds and origins, and words them for the user. failureOf() classifies
 * an error by its name and sender, while callNotBuilt() and unexpectedReply() make failures that
 * have no error reply behind them. describe() turns the finished record into one sentence.
 * changeOf() supplies both the verbs and the decision whether a lost answer leaves the outcome in
 * doubt, so a new method that changes a message has to be known there.
 */
#include "busclient/BusFailure.h"

#include "protocol/BusNames.h"

#include <optional>

using namespace parcelwick::protocol;

namespace parcelwick::busclient {

namespace {
// Matched as a prefix, so that each reason the bus gives for a failed start, such as
// Spawn.ExecFailed, becomes StartFailed.
constexpr std::string_view SpawnErrorPrefix = "org.freedesktop.DBus.Error.Spawn.";

// A call that changes a message, in the words its failures are told with.
struct Change {
    std::string_view verb; // "Parcelwick could not <verb> the message"
    std::string_view done; // "the message may or may not have been <done>"
};

// Nothing for a method that only reads: ListQueue contains "Queue" but does not start with it, so
// its failures never speak of a message in doubt.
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

// An empty or unfamiliar name ends as Other; for an error that was never set,
// BusConnection::call() then replaces that with Unexplained.
BusFailure::Kind kindOf(std::string_view name)
{
    using Kind = BusFailure::Kind;
    if (name == AutomationBus::ErrorFailed)
        return Kind::Refused;
    if (name == AutomationBus::ErrorNoSuchUser)
        return Kind::NoSuchUser;
    if (name == DBUS_ERROR_SERVICE_UNKNOWN)
        return Kind::ServiceUnknown;
    if (name.starts_with(SpawnErrorPrefix))
        return Kind::StartFailed;
    if (name == DBUS_ERROR_NO_REPLY || name == DBUS_ERROR_TIMEOUT || name == DBUS_ERROR_TIMED_OUT)
        return Kind::NoReply;
    if (name == DBUS_ERROR_DISCONNECTED)
        return Kind::Disconnected;
    // The bus's policy and the server itself can each deny access; the kind is the same, and the
    // origin tells them apart in describe().
    if (name == DBUS_ERROR_ACCESS_DENIED || name == AutomationBus::ErrorAccessDenied)
        return Kind::AccessDenied;
    if (name == DBUS_ERROR_INVALID_ARGS)
        return Kind::InvalidArgs;
    if (name == DBUS_ERROR_UNKNOWN_METHOD || name == DBUS_ERROR_UNKNOWN_INTERFACE || name == DBUS_ERROR_UNKNOWN_OBJECT)
        return Kind::NotOffered;
    if (name == DBUS_ERROR_LIMITS_EXCEEDED)
        return Kind::LimitsExceeded;
    if (name == DBUS_ERROR_NO_MEMORY)
        return Kind::BusOutOfMemory;
    return Kind::Other;
}
} // namespace

// The bus and the automatic flag are not set here, since only the connection knows them:
// BusConnection::call() adds both afterwards, and describe() needs them for its wording.
BusFailure failureOf(std::string_view method, std::string_view errorName, std::string_view errorText, int timeoutMs,
                     bool connectionClosed, std::string_view sender)
{
    BusFailure failure;
    failure.kind = kindOf(errorName);
    // An error libdbus raises locally, such as a timeout, has no sender; the daemon signs with its
    // own well-known name, and any other sender, for example :1.42, is taken as the server.
    failure.origin = sender.empty()                ? BusFailure::Origin::Library
                     : sender == DBUS_SERVICE_DBUS ? BusFailure::Origin::Bus
                                                   : BusFailure::Origin::Server;
    failure.method = method;
    failure.errorName = errorName;
    failure.text = errorText;
    failure.timeoutMs = timeoutMs;
    failure.connectionClosed = connectionClosed;
    return failure;
}

BusFailure callNotBuilt()
{
    BusFailure failure;
    failure.kind = BusFailure::Kind::CallNotBuilt;
    return failure;
}

// The text holds the type signature that came back, not an error text. It is copied, because
// libdbus's string lives only as long as the reply.
BusFailure unexpectedReply(std::string_view method, DBusMessage *reply)
{
    const char *signature = dbus_message_get_signature(reply);
    BusFailure failure;
    failure.kind = BusFailure::Kind::UnexpectedReply;
    failure.method = method;
    failure.text = signature ? signature : "";
    return failure;
}

bool changesMessage(std::string_view method)
{
    return changeOf(method).has_value();
}

// Begins with its own separator so that it can be appended to a finished sentence; for Delete it
// yields "; the message may or may not have been deleted", for a reading method nothing.
std::string changeInDoubt(std::string_view method)
{
    const std::optional<Change> change = changeOf(method);
    return change ? "; the message may or may not have been " + std::string(change->done) : std::string();
}

std::string describe(const BusFailure &failure, std::string_view program)
{
    using Kind = BusFailure::Kind;
    const std::string &method = failure.method;
    const std::string &text = failure.text;
    const std::string bus(busName(failure.bus));
    const bool system = failure.bus == BusKind::System;
    // With the automatic choice both instances were looked for, so both are named.
    const std::string sessionPassedOver = failure.automatic ? "no Parcelwick on your session bus, and " : "";
    // Closes the session bus messages, as sessionPassedOver opens the system bus ones: an
    // automatic failure is reported for the session bus only after the system bus could not be
    // reached.
    const std::string noSystemBus =
        failure.automatic ? "; nor can the system bus, where the machine's Parcelwick (parcelwick-system) would run, "
                            "be reached"
                          : "";
    switch (failure.kind) {
    case Kind::NoBus:
        if (system)
            return sessionPassedOver + "cannot reach the D-Bus system bus" +
                   (failure.busAddress.empty() ? "" : " at " + failure.busAddress) + ": " + text;
        // An empty address means that libdbus did the looking itself, so there is no address to
        // show.
        if (failure.busAddress.empty())
            return "no D-Bus session bus: DBUS_SESSION_BUS_ADDRESS is not set and no user bus was found (" + text +
                   ")" + noSystemBus;
        return "cannot reach the D-Bus session bus at " + failure.busAddress + ": " + text + noSystemBus;
    case Kind::CallNotBuilt:
        return "the D-Bus call cannot be built: out of memory; nothing was sent";
    case Kind::NoSuchUser:
        return text;
    case Kind::Refused:
        // A refused Release reads "Parcelwick could not release the message: ...", while a refused
        // ListQueue reads "Parcelwick could not answer ListQueue: ...".
        if (const std::optional<Change> change = changeOf(method))
            return "Parcelwick could not " + std::string(change->verb) + " the message: " + text;
        return "Parcelwick could not answer " + method + ": " + text;
    case Kind::ServiceUnknown:
        if (system)
            return sessionPassedOver +
                   "the machine's Parcelwick is not running on the system bus; start it with 'systemctl enable "
                   "--now parcelwick-system'" +
                   (failure.automatic ? ", or register your own with 'parcelwick /regserverperuser'" : "");
        return "Parcelwick is not running and not registered for D-Bus activation on your session bus; register "
               "it with 'parcelwick /regserverperuser' or parcelwick-enroller, or start parcelwick" +
               noSystemBus;
    case Kind::StartFailed:
        return "the " + bus + " could not start Parcelwick: " + text +
               (system ? " (see 'systemctl status parcelwick-system')" : "");
    // Whole seconds, rounded down: 5000 ms shows as 5 s, and 1500 ms as 1 s.
    case Kind::NoReply:
        // Also what the bus says when the server leaves without replying, so no "timed out" here.
        return "Parcelwick gave no answer (waited up to " + std::to_string(failure.timeoutMs / 1000) + " s)" +
               changeInDoubt(method);
    case Kind::Disconnected:
        return "the connection to the " + bus + " broke before Parcelwick answered" + changeInDoubt(method);
    case Kind::NotOffered:
        return "Parcelwick does not offer " + method + ": it is probably older than " + std::string(program) + " (" +
               text + ")";
    // An answer did arrive, so the method may well have done its work; hence the doubt is voiced
    // here too.
    case Kind::UnexpectedReply:
        return "Parcelwick answered " + method + " with unexpected values (" + text + ")" + changeInDoubt(method);
    case Kind::Unexplained:
        return "unexpected answer from the " + bus + changeInDoubt(method);
    // These share the wording below the switch, which depends on who refused rather than on the
    // kind. Without a default label, a compiler can warn when a new kind is left out.
    case Kind::AccessDenied:
    case Kind::InvalidArgs:
    case Kind::LimitsExceeded:
    case Kind::BusOutOfMemory:
    case Kind::Other:
        break;
    }
    // Only a Queue call hands over a message; Release and Delete name one already stored, so
    // theirs is called a request.
    const std::string what = method.starts_with("Queue") ? "message" : "request";
    // The bus itself turned the call down (its policy, a limit of its own): Parcelwick never saw it.
    if (failure.origin != BusFailure::Origin::Server)
        return "the " + bus + " refused the " + what + ": " + failure.errorName + ": " + text;
    // Whoever owns the name turned the call down: Parcelwick (a limit of its own, a caller it does
    // not serve), another program, or an incompatible version.
    return "Parcelwick refused the " + what + ": " + failure.errorName + ": " + text;
}

} // namespace parcelwick::busclient
