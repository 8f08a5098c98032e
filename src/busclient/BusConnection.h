#pragma once

#include "busclient/BusAddress.h"
#include "busclient/BusFailure.h"
#include "busclient/BusHandles.h"

#include <optional>

namespace parcelwick::busclient {

// The bus a client talks to Parcelwick on. Only the user's session bus so far; the system
// instance's bus joins it here.
enum class BusKind { Session };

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

    // Connects to the bus: for the session bus, the address the environment names, else the
    // user's bus at /run/user/UID/bus (see userBusAddress()), else wherever libdbus finds one
    // ($XDG_RUNTIME_DIR/bus of this process). A failure is of kind NoBus.
    [[nodiscard]] std::optional<BusFailure> connect(BusKind bus = BusKind::Session,
                                                    const BusEnvironment &environment = BusEnvironment::current());

    // Sends message (a method call) and waits at most timeoutMs for its reply. An error reply
    // comes back as a failure, read by failureOf().
    [[nodiscard]] CallResult call(DBusMessage *message, int timeoutMs) const;

    // Null until connect() succeeded.
    [[nodiscard]] DBusConnection *get() const { return m_bus.get(); }

private:
    PrivateConnection m_bus;
};

} // namespace parcelwick::busclient
