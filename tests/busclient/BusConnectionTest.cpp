#include "busclient/BusConnection.h"
#include "support/PrivateBus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace parcelwick::busclient;
using namespace Qt::StringLiterals;

// Under cron there is no bus address in the environment: the user's bus socket is found where a
// systemd login puts it, and only a socket the user owns counts.
TEST(UserBus, IsFoundWhenTheEnvironmentNamesNone)
{
    QTemporaryDir root;
    const unsigned uid = ::getuid();
    ASSERT_TRUE(QDir(root.path()).mkpath(QString::number(uid)));
    const std::string runRoot = root.path().toStdString();
    const std::string socketPath = runRoot + "/" + std::to_string(uid) + "/bus";
    EXPECT_EQ(userBusAddress({"", "", uid, runRoot}), ""); // nothing there yet

    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    EXPECT_EQ(userBusAddress({"", "", uid, runRoot}), "unix:path=" + socketPath);
    EXPECT_EQ(userBusAddress({"unix:path=/elsewhere", "", uid, runRoot}), "");
    EXPECT_EQ(userBusAddress({"", "/run/user/1", uid, runRoot}), "");
    EXPECT_EQ(userBusAddress({"", "", uid + 1, runRoot}), ""); // not this user's
    ::close(fd);
}

// Both clients connect through here, so a client run from cron reaches the user's Parcelwick.
TEST(UserBus, ServesAClientWhoseEnvironmentNamesNoBus)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    // The daemon's address: unix:path=SOCKET,guid=GUID.
    const QString busAddress = bus.address();
    const QString socket = busAddress.section(u'=', 1).section(u',', 0, 0);
    const std::string guid = busAddress.section(u"guid="_s, 1).toStdString();
    ASSERT_FALSE(guid.empty()) << busAddress.toStdString();

    QTemporaryDir root;
    const unsigned uid = ::getuid();
    ASSERT_TRUE(QDir(root.path()).mkpath(QString::number(uid)));
    ASSERT_TRUE(QFile::link(socket, root.filePath(u"%1/bus"_s.arg(uid))));

    BusConnection connection;
    ASSERT_EQ(connection.connect(BusKind::Session, {"", "", uid, root.path().toStdString()}), std::nullopt);
    char *serverId = dbus_connection_get_server_id(connection.get());
    EXPECT_EQ(std::string(serverId ? serverId : ""), guid); // the daemon of the test
    dbus_free(serverId);
    // Calls go through: the bus knows a name the test owns on it.
    ASSERT_TRUE(bus.connect(u"owner"_s).registerService(u"org.example.Probe"_s));
    const Message hasOwner(
        dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "NameHasOwner"));
    const char *name = "org.example.Probe";
    ASSERT_TRUE(hasOwner && dbus_message_append_args(hasOwner.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID));
    const CallResult result = connection.call(hasOwner.get(), 10000);
    ASSERT_TRUE(result.reply) << describe(*result.failure, "test");
    dbus_bool_t owned = FALSE;
    ASSERT_TRUE(dbus_message_get_args(result.reply.get(), nullptr, DBUS_TYPE_BOOLEAN, &owned, DBUS_TYPE_INVALID));
    EXPECT_TRUE(owned);

    // An address in the environment comes first; one that leads nowhere is named in the failure.
    BusConnection elsewhere;
    const std::string gone = "unix:path=" + root.filePath(u"gone"_s).toStdString();
    const std::optional<BusFailure> failure =
        elsewhere.connect(BusKind::Session, {gone, "", uid, root.path().toStdString()});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, BusFailure::Kind::NoBus);
    EXPECT_EQ(describe(*failure, "test").rfind("cannot reach the D-Bus session bus at " + gone + ": ", 0), 0u)
        << describe(*failure, "test");
}
