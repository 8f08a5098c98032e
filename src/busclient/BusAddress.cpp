#include "busclient/BusAddress.h"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace parcelwick::busclient {

namespace {
std::string environmentValue(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}
} // namespace

BusEnvironment BusEnvironment::current()
{
    BusEnvironment environment;
    environment.sessionAddress = environmentValue("DBUS_SESSION_BUS_ADDRESS");
    environment.runtimeDir = environmentValue("XDG_RUNTIME_DIR");
    environment.uid = ::getuid();
    return environment;
}

std::string userBusAddress(const BusEnvironment &environment)
{
    if (!environment.sessionAddress.empty() || !environment.runtimeDir.empty())
        return {}; // libdbus finds the bus from these
    const std::string socket = environment.runRoot + "/" + std::to_string(environment.uid) + "/bus";
    struct stat info {};
    if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != environment.uid)
        return {};
    return "unix:path=" + socket;
}

} // namespace parcelwick::busclient
