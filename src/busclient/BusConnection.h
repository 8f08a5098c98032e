#pragma once

#include "busclient/BusAddress.h"
#include "busclient/BusFailure.h"
#include "busclient/BusHandles.h"

#include <optional>

namespace parcelwick::busclient {

// What a call came back with: the method's return, or why there is none.
struct CallResult {
    Message reply;                     // null on failure
    std::optional<BusFailure> failure; // set exactly when reply is null
};

// A private connection of one client run to its bus, closed when the object goes. Calls to
// Parcelwick's well-known name make the bus start a registered server that is not running.
class BusConnection final {
public:
    BusConnection() = default;
    BusConnection(const BusConnection &) = delete;
    BusConnection &operator=(const BusConnection &) = delete;

    // Connects to the bus of the Parcelwick that choice names. Automatic: the session bus when
    // Parcelwick runs there or the bus can start it, otherwise the system bus, whether the
    // machine's instance runs now or not (a call then fails saying how to start it); when no
    // system bus can be reached, the session bus after all. A failure is of kind NoBus.
    [[nodiscard]] std::optional<BusFailure>
    connectToParcelwick(InstanceChoice choice, const BusEnvironment &environment = BusEnvironment::current());

    // Connects to one bus: for the session bus, the address the environment names, else the
    // user's bus at /run/user/UID/bus (see userBusAddress()), else wherever libdbus finds one
    // ($XDG_RUNTIME_DIR/bus of this process); for the system bus, the environment's system
    // address, else the system's socket. A failure is of kind NoBus.
    [[nodiscard]] std::optional<BusFailure> connect(BusKind bus = BusKind::Session,
                                                    const BusEnvironment &environment = BusEnvironment::current());

    // Sends message (a method call) and waits at most timeoutMs for its reply. An error reply
    // comes back as a failure, read by failureOf().
    [[nodiscard]] CallResult call(DBusMessage *message, int timeoutMs) const;

    // Null until connect() succeeded.
    [[nodiscard]] DBusConnection *get() const { return m_bus.get(); }
    // The bus connected to (or last tried).
    [[nodiscard]] BusKind kind() const { return m_kind; }

private:
    // Whether Parcelwick owns its name on this bus or the bus can start it.
    [[nodiscard]] bool offersParcelwick() const;

    PrivateConnection m_bus;
    BusKind m_kind = BusKind::Session;
    bool m_automatic = false; // chosen by connectToParcelwick(Automatic): the failures name both instances
};

} // namespace parcelwick::busclient
