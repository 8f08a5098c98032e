#include "busclient/BusConnection.h"

#include "protocol/BusNames.h"

#include <cstring>
#include <string>

using namespace parcelwick::protocol;

namespace parcelwick::busclient {

namespace {
// How long the automatic choice asks the session bus about Parcelwick; a bus that answers
// nothing so simple in this time is of no use to the call either.
constexpr int ProbeTimeoutMs = 5000;

Message busCall(const char *method)
{
    return Message(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, method));
}
} // namespace

std::optional<BusFailure> BusConnection::connectToParcelwick(InstanceChoice choice, const BusEnvironment &environment)
{
    switch (choice) {
    case InstanceChoice::Session:
        return connect(BusKind::Session, environment);
    case InstanceChoice::System:
        return connect(BusKind::System, environment);
    case InstanceChoice::Automatic:
        break;
    }
    std::optional<BusFailure> sessionFailure = connect(BusKind::Session, environment);
    if (!sessionFailure && offersParcelwick())
        return std::nullopt;
    m_automatic = true;
    PrivateConnection session = std::move(m_bus);
    if (!connect(BusKind::System, environment))
        return std::nullopt;
    // No system bus either (a machine without one, a container): what there is to say is about
    // the session bus, which a failure there tells with the machine's instance named too.
    m_kind = BusKind::Session;
    m_bus = std::move(session);
    if (sessionFailure)
        sessionFailure->automatic = true;
    return sessionFailure;
}

std::optional<BusFailure> BusConnection::connect(BusKind bus, const BusEnvironment &environment)
{
    m_kind = bus;
    m_bus.reset();
    std::string address;
    if (bus == BusKind::System) {
        address = environment.systemAddress;
    } else {
        // Programs that run outside a desktop session (cron, system services) have no bus
        // address in their environment; the user's bus of a systemd login still serves them.
        address = environment.sessionAddress.empty() ? userBusAddress(environment) : environment.sessionAddress;
    }
    BusError error;
    // A connection of our own (a shared one must not be closed), closed when the run is done.
    if (address.empty()) {
        // libdbus looks on its own: $XDG_RUNTIME_DIR/bus or a bus it may launch; the system's
        // socket.
        m_bus.reset(dbus_bus_get_private(bus == BusKind::System ? DBUS_BUS_SYSTEM : DBUS_BUS_SESSION, error.get()));
    } else {
        m_bus.reset(dbus_connection_open_private(address.c_str(), error.get()));
        if (m_bus && !dbus_bus_register(m_bus.get(), error.get()))
            m_bus.reset();
    }
    if (!m_bus) {
        BusFailure failure;
        failure.kind = BusFailure::Kind::NoBus;
        failure.bus = bus;
        failure.text = error.message();
        failure.busAddress = address;
        return failure;
    }
    // libdbus would end the whole program with _exit(1) if the bus went away; the caller says
    // what happened instead.
    dbus_connection_set_exit_on_disconnect(m_bus.get(), FALSE);
    return std::nullopt;
}

bool BusConnection::offersParcelwick() const
{
    const Message hasOwner = busCall("NameHasOwner");
    const char *name = AutomationBus::ServiceName;
    if (!hasOwner || !dbus_message_append_args(hasOwner.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID))
        return false;
    const CallResult owner = call(hasOwner.get(), ProbeTimeoutMs);
    dbus_bool_t owned = FALSE;
    if (owner.reply &&
        dbus_message_get_args(owner.reply.get(), nullptr, DBUS_TYPE_BOOLEAN, &owned, DBUS_TYPE_INVALID) && owned)
        return true;

    const Message activatable = busCall("ListActivatableNames");
    if (!activatable)
        return false;
    const CallResult names = call(activatable.get(), ProbeTimeoutMs);
    DBusMessageIter arguments;
    if (!names.reply || !dbus_message_iter_init(names.reply.get(), &arguments) ||
        dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_ARRAY ||
        dbus_message_iter_get_element_type(&arguments) != DBUS_TYPE_STRING)
        return false;
    DBusMessageIter entry;
    dbus_message_iter_recurse(&arguments, &entry);
    for (; dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING; dbus_message_iter_next(&entry)) {
        const char *activatableName = nullptr;
        dbus_message_iter_get_basic(&entry, &activatableName);
        if (activatableName && std::strcmp(activatableName, AutomationBus::ServiceName) == 0)
            return true;
    }
    return false;
}

CallResult BusConnection::call(DBusMessage *message, int timeoutMs) const
{
    // As dbus_connection_send_with_reply_and_block(), which keeps the error but not who sent it:
    // a refusal of the bus daemon and one of Parcelwick's may carry the same error name.
    BusError error;
    Message reply;
    // Auto-start is on by default: the bus activates a registered server that is not running.
    DBusPendingCall *pending = nullptr;
    if (!dbus_connection_send_with_reply(m_bus.get(), message, &pending, timeoutMs)) {
        dbus_set_error_const(error.get(), DBUS_ERROR_NO_MEMORY, "not enough memory to send the call");
    } else if (!pending) {
        dbus_set_error_const(error.get(), DBUS_ERROR_DISCONNECTED, "the connection is closed");
    } else {
        dbus_pending_call_block(pending);
        reply.reset(dbus_pending_call_steal_reply(pending));
        dbus_pending_call_unref(pending);
    }
    std::string sender;
    if (reply && dbus_set_error_from_message(error.get(), reply.get())) {
        const char *from = dbus_message_get_sender(reply.get());
        sender = from ? from : "";
        reply.reset();
    }
    if (reply)
        return {std::move(reply), std::nullopt};
    const char *member = dbus_message_get_member(message);
    const bool closed = dbus_connection_get_is_connected(m_bus.get()) == FALSE;
    BusFailure failure = failureOf(member ? member : "", error.name(), error.message(), timeoutMs, closed, sender);
    if (!error.isSet()) // libdbus always names the reason; this only keeps a broken promise from counting as done
        failure.kind = BusFailure::Kind::Unexplained;
    failure.bus = m_kind;
    failure.automatic = m_automatic;
    return {nullptr, std::move(failure)};
}

} // namespace parcelwick::busclient
