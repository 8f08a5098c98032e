#include "busclient/BusConnection.h"

#include <string>

namespace parcelwick::busclient {

std::optional<BusFailure> BusConnection::connect([[maybe_unused]] BusKind bus, const BusEnvironment &environment)
{
    // The session bus is the only one yet.
    // Programs that run outside a desktop session (cron, system services) have no bus address in
    // their environment; the user's bus of a systemd login still serves them.
    const std::string address =
        environment.sessionAddress.empty() ? userBusAddress(environment) : environment.sessionAddress;
    BusError error;
    // A connection of our own (a shared one must not be closed), closed when the run is done.
    if (address.empty()) {
        // libdbus looks on its own: $XDG_RUNTIME_DIR/bus, or a bus it may launch.
        m_bus.reset(dbus_bus_get_private(DBUS_BUS_SESSION, error.get()));
    } else {
        m_bus.reset(dbus_connection_open_private(address.c_str(), error.get()));
        if (m_bus && !dbus_bus_register(m_bus.get(), error.get()))
            m_bus.reset();
    }
    if (!m_bus) {
        BusFailure failure;
        failure.kind = BusFailure::Kind::NoBus;
        failure.text = error.message();
        failure.busAddress = address;
        return failure;
    }
    // libdbus would end the whole program with _exit(1) if the bus went away; the caller says
    // what happened instead.
    dbus_connection_set_exit_on_disconnect(m_bus.get(), FALSE);
    return std::nullopt;
}

CallResult BusConnection::call(DBusMessage *message, int timeoutMs) const
{
    BusError error;
    // Auto-start is on by default: the bus activates a registered server that is not running.
    Message reply(dbus_connection_send_with_reply_and_block(m_bus.get(), message, timeoutMs, error.get()));
    if (reply)
        return {std::move(reply), std::nullopt};
    const char *member = dbus_message_get_member(message);
    const bool closed = dbus_connection_get_is_connected(m_bus.get()) == FALSE;
    BusFailure failure = failureOf(member ? member : "", error.name(), error.message(), timeoutMs, closed);
    if (!error.isSet()) // libdbus always names the reason; this only keeps a broken promise from counting as done
        failure.kind = BusFailure::Kind::Unexplained;
    return {nullptr, std::move(failure)};
}

} // namespace parcelwick::busclient
