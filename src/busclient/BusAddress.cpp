/*
 * Gathers what a client needs to find its bus and to choose an instance. BusEnvironment::current()
 * takes one snapshot of the process environment, and the other functions work from the values
 * passed to them, so a test can supply its own; the fallback address also looks at the file
 * system.
 */
#include "busclient/BusAddress.h"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace parcelwick::busclient {

namespace {
std::string environmentValue(const char *name)
{
    const char *value = std::getenv(name);
    // Unset and set-but-empty both become an empty string, and a std::string must not be built
    // from null.
    return value ? value : "";
}
} // namespace

BusEnvironment BusEnvironment::current()
{
    BusEnvironment environment;
    environment.sessionAddress = environmentValue("DBUS_SESSION_BUS_ADDRESS");
    environment.runtimeDir = environmentValue("XDG_RUNTIME_DIR");
    environment.uid = ::getuid();
    environment.systemAddress = environmentValue("DBUS_SYSTEM_BUS_ADDRESS");
    environment.instance = environmentValue("PARCELWICK_BUS");
    return environment;
}

std::string userBusAddress(const BusEnvironment &environment)
{
    if (!environment.sessionAddress.empty() || !environment.runtimeDir.empty())
        return {}; // libdbus finds the bus from these
    const std::string socket = environment.runRoot + "/" + std::to_string(environment.uid) + "/bus";
    struct stat info {};
    // A uid of 1000 under the default root gives unix:path=/run/user/1000/bus, provided that user
    // owns the socket.
    if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != environment.uid)
        return {};
    return "unix:path=" + socket;
}

std::optional<InstanceChoice> instanceChoiceOf(std::string_view value)
{
    if (value.empty())
        return InstanceChoice::Automatic;
    if (value == "session" || value == "user")
        return InstanceChoice::Session;
    if (value == "system")
        return InstanceChoice::System;
    return std::nullopt;
}

std::optional<InstanceChoice> chosenInstance(std::string_view option, const BusEnvironment &environment)
{
    // A non-empty option wins outright: with "system" given, a misspelt PARCELWICK_BUS is not even
    // read.
    return instanceChoiceOf(option.empty() ? std::string_view(environment.instance) : option);
}

std::string instanceProblem(const BusEnvironment &environment)
{
    return "PARCELWICK_BUS must be session or system, not '" + environment.instance + "'";
}

std::string_view busName(BusKind bus)
{
    return bus == BusKind::System ? "system bus" : "session bus";
}

} // namespace parcelwick::busclient
