#pragma once

#include <dbus/dbus.h>

#include <memory>
#include <string_view>

namespace parcelwick::busclient {

// Owners of libdbus handles, so that every way out of a call gives them back.

struct PrivateConnectionCloser {
    // A private connection must be closed before its last reference goes.
    void operator()(DBusConnection *connection) const
    {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
using PrivateConnection = std::unique_ptr<DBusConnection, PrivateConnectionCloser>;

struct MessageUnref {
    void operator()(DBusMessage *message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// A DBusError that frees its texts when it goes.
class BusError final {
public:
    BusError() { dbus_error_init(&m_error); }
    ~BusError() { dbus_error_free(&m_error); }
    BusError(const BusError &) = delete;
    BusError &operator=(const BusError &) = delete;

    // For the functions that fill in an error.
    DBusError *get() { return &m_error; }

    [[nodiscard]] bool isSet() const { return dbus_error_is_set(&m_error); }
    std::string_view name() const { return m_error.name ? m_error.name : ""; }
    std::string_view message() const { return m_error.message ? m_error.message : ""; }

private:
    DBusError m_error;
};

} // namespace parcelwick::busclient
