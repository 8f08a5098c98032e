#include "cli/ServerCall.h"

#include "cli/BusHandles.h"
#include "protocol/BusNames.h"

#include <cstdlib>

namespace {
constexpr std::string_view SpawnErrorPrefix = "org.freedesktop.DBus.Error.Spawn.";
constexpr char UnsureTail[] = "; the message may or may not have been queued";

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
} // namespace

CallOutcome outcomeOf(std::string_view errorName, std::string_view errorText, int timeoutMs)
{
    const std::string text(errorText);
    if (errorName == AutomationBus::ErrorFailed)
        return {ExitCode::Refused, "Parcelwick could not queue the message: " + text};
    if (errorName == DBUS_ERROR_SERVICE_UNKNOWN)
        return {ExitCode::Unreachable,
                "Parcelwick is not running and not registered for D-Bus activation; register it "
                "with 'parcelwick /regserverperuser' or parcelwick-enroller, or start parcelwick"};
    if (errorName.starts_with(SpawnErrorPrefix))
        return {ExitCode::Unreachable, "the session bus could not start Parcelwick: " + text};
    if (errorName == DBUS_ERROR_NO_REPLY || errorName == DBUS_ERROR_TIMEOUT || errorName == DBUS_ERROR_TIMED_OUT)
        // Also what the bus says when the server leaves without replying, so no "timed out" here.
        return {ExitCode::NoAnswer,
                "Parcelwick gave no answer (waited up to " + std::to_string(timeoutMs / 1000) + " s)" + UnsureTail};
    if (errorName == DBUS_ERROR_DISCONNECTED)
        return {ExitCode::NoAnswer,
                std::string("the connection to the session bus broke before Parcelwick answered") + UnsureTail};
    // Whoever owns the name turned the call down: another program, or an incompatible version.
    return {ExitCode::Refused, "Parcelwick refused the message: " + std::string(errorName) + ": " + text};
}

CallOutcome callServer(const SendCall &call, int timeoutMs)
{
    BusError error;
    // A connection of our own (a shared one must not be closed), closed when the call is done.
    const PrivateConnection bus(dbus_bus_get_private(DBUS_BUS_SESSION, error.get()));
    if (!bus)
        return noSessionBus(error);
    // libdbus would end the whole program with _exit(1) if the bus went away; we say what
    // happened instead.
    dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);

    const Message message(dbus_message_new_method_call(AutomationBus::ServiceName, AutomationBus::ObjectPath,
                                                       AutomationBus::InterfaceName, call.method.c_str()));
    if (!message)
        return callNotBuilt();
    DBusMessageIter arguments;
    dbus_message_iter_init_append(message.get(), &arguments);
    for (const std::string &argument : call.arguments) {
        const char *text = argument.c_str();
        if (!dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &text))
            return callNotBuilt();
    }

    // Auto-start is on by default: the bus activates a registered server that is not running.
    const Message reply(dbus_connection_send_with_reply_and_block(bus.get(), message.get(), timeoutMs, error.get()));
    if (reply)
        return {};
    if (!error.isSet()) // libdbus always names the reason; this only keeps a broken promise from counting as queued
        return {ExitCode::NoAnswer, std::string("unexpected answer from the session bus") + UnsureTail};
    return outcomeOf(error.name(), error.message(), timeoutMs);
}
