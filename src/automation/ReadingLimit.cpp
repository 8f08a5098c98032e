/*
 * Raises libdbus's caps on received bytes and received file descriptors to LONG_MAX on the
 * connection beneath Qt's wrapper, which Qt goes on owning.
 */
#include "automation/ReadingLimit.h"

#include <QDBusConnection>

#include <dbus/dbus.h>

#include <climits>

namespace parcelwick::automation {

void keepReadingWhateverArrives(const QDBusConnection &bus)
{
    auto *connection = static_cast<DBusConnection *>(bus.internalPointer());
    if (!connection)
        return;
    dbus_connection_set_max_received_size(connection, LONG_MAX);
    dbus_connection_set_max_received_unix_fds(connection, LONG_MAX);
}

} // namespace parcelwick::automation
