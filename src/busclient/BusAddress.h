#pragma once

#include <string>

namespace parcelwick::busclient {

// Where a client looks for the user's session bus: the process environment's values, or a
// test's.
struct BusEnvironment {
    std::string sessionAddress;        // DBUS_SESSION_BUS_ADDRESS
    std::string runtimeDir;            // XDG_RUNTIME_DIR
    unsigned uid = 0;                  // the user whose bus is meant
    std::string runRoot = "/run/user"; // where systemd keeps each logged-in user's runtime folder

    // This process's environment and user.
    [[nodiscard]] static BusEnvironment current();
};

// The address of the user's bus at <runRoot>/<uid>/bus (a socket the user owns) when the
// environment names none (neither a session address nor XDG_RUNTIME_DIR, as under cron); empty
// otherwise, and libdbus looks as it always does.
[[nodiscard]] std::string userBusAddress(const BusEnvironment &environment);

} // namespace parcelwick::busclient
