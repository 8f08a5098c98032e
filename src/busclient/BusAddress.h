#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parcelwick::busclient {

// The buses a Parcelwick serves on: the user's own on the session bus, the machine's
// (parcelwick --system) on the system bus.
enum class BusKind { Session, System };

// Which Parcelwick a client asks for: --user or --system, else PARCELWICK_BUS, else Automatic
// (the user's own when the session bus has one, else the machine's).
enum class InstanceChoice { Automatic, Session, System };

// Where a client looks for its buses: the process environment's values, or a test's.
struct BusEnvironment {
    std::string sessionAddress;        // DBUS_SESSION_BUS_ADDRESS
    std::string runtimeDir;            // XDG_RUNTIME_DIR
    unsigned uid = 0;                  // the user whose bus is meant
    std::string runRoot = "/run/user"; // where systemd keeps each logged-in user's runtime folder
    std::string systemAddress;         // DBUS_SYSTEM_BUS_ADDRESS; empty: the system's own socket
    std::string instance;              // PARCELWICK_BUS, as instanceChoiceOf() reads it

    // This process's environment and user.
    [[nodiscard]] static BusEnvironment current();
};

// The address of the user's bus at <runRoot>/<uid>/bus (a socket the user owns) when the
// environment names none (neither a session address nor XDG_RUNTIME_DIR, as under cron); empty
// otherwise, and libdbus looks as it always does.
[[nodiscard]] std::string userBusAddress(const BusEnvironment &environment);

// PARCELWICK_BUS: "session" (also "user") or "system"; empty or unset is Automatic. Anything
// else is nothing, which a client reports as a usage error.
[[nodiscard]] std::optional<InstanceChoice> instanceChoiceOf(std::string_view value);

// The instance a client run asks for: option (the words of PARCELWICK_BUS that --user and
// --system stand for) when not empty, else the environment's PARCELWICK_BUS. Nothing when the
// variable holds another word; instanceProblem() says so to the user.
[[nodiscard]] std::optional<InstanceChoice> chosenInstance(std::string_view option, const BusEnvironment &environment);
[[nodiscard]] std::string instanceProblem(const BusEnvironment &environment);

// "session bus" or "system bus", as the diagnostics name them.
[[nodiscard]] std::string_view busName(BusKind bus);

} // namespace parcelwick::busclient
