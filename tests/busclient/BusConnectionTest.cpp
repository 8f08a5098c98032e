#include "busclient/BusConnection.h"
#include "support/PrivateBus.h"
#include "support/Wait.h"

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
    EXPECT_EQ(userBusAddress({"", "", uid, runRoot, "", ""}), ""); // nothing there yet

    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    EXPECT_EQ(userBusAddress({"", "", uid, runRoot, "", ""}), "unix:path=" + socketPath);
    EXPECT_EQ(userBusAddress({"unix:path=/elsewhere", "", uid, runRoot, "", ""}), "");
    EXPECT_EQ(userBusAddress({"", "/run/user/1", uid, runRoot, "", ""}), "");
    EXPECT_EQ(userBusAddress({"", "", uid + 1, runRoot, "", ""}), ""); // not this user's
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
    ASSERT_EQ(connection.connect(BusKind::Session, {"", "", uid, root.path().toStdString(), "", ""}), std::nullopt);
    char *serverId = dbus_connection_get_server_id(connection.get());
    EXPECT_EQ(std::string(serverId ? serverId : ""), guid); // the daemon of the test
    dbus_free(serverId);
    // Calls go through: the bus knows a name the test owns on it.
    ASSERT_TRUE(bus.connect(u"owner"_s).registerService(u"org.example.Probe"_s));
    const Message hasOwner(
        dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "NameHasOwner"));
    const char *name = "org.example.Probe";
    ASSERT_TRUE(hasOwner && dbus_message_append_args(hasOwner.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID));
    const CallResult result = connection.call(hasOwner.get(), ProcessWaitMs);
    ASSERT_TRUE(result.reply) << describe(*result.failure, "test");
    dbus_bool_t owned = FALSE;
    ASSERT_TRUE(dbus_message_get_args(result.reply.get(), nullptr, DBUS_TYPE_BOOLEAN, &owned, DBUS_TYPE_INVALID));
    EXPECT_TRUE(owned);

    // An address in the environment comes first; one that leads nowhere is named in the failure.
    BusConnection elsewhere;
    const std::string gone = "unix:path=" + root.filePath(u"gone"_s).toStdString();
    const std::optional<BusFailure> failure =
        elsewhere.connect(BusKind::Session, {gone, "", uid, root.path().toStdString(), "", ""});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, BusFailure::Kind::NoBus);
    EXPECT_EQ(describe(*failure, "test").rfind("cannot reach the D-Bus session bus at " + gone + ": ", 0), 0u)
        << describe(*failure, "test");
}

// The automatic choice takes the user's own Parcelwick when the session bus runs it or can start
// it, and the machine's on the system bus otherwise; --user and --system take one bus whatever
// runs. Here both buses are the test's own, and a name owned on them stands in for Parcelwick.
TEST(Instance, TheSessionInstanceComesFirstThenTheSystemOne)
{
    // The service is registered for activation, not running. The file is there before the daemon
    // starts: a daemon told of a later one by inotify may hear of it late, or never when the
    // machine's inotify instances are used up by other tests.
    QTemporaryDir services;
    QFile activation(services.filePath(u"Parcelwick.MessageSender.service"_s));
    ASSERT_TRUE(activation.open(QIODevice::WriteOnly));
    activation.write("[D-BUS Service]\nName=Parcelwick.MessageSender\nExec=/bin/false\n");
    activation.close();
    PrivateBus session;
    PrivateBus system;
    PrivateBus activating(services.path());
    ASSERT_TRUE(session.isRunning() && system.isRunning() && activating.isRunning());
    const auto environment = [&](const PrivateBus &sessionBus) {
        return BusEnvironment{sessionBus.address().toStdString(), "", ::getuid(), "/nonexistent",
                              system.address().toStdString(),     ""};
    };
    const auto serverIdOf = [](const BusConnection &connection) {
        char *id = dbus_connection_get_server_id(connection.get());
        std::string text = id ? id : "";
        dbus_free(id);
        return text;
    };
    const auto guidOf = [](const PrivateBus &bus) { return bus.address().section(u"guid="_s, 1).toStdString(); };

    struct Case {
        const char *what;
        InstanceChoice choice;
        const PrivateBus &sessionBus;
        const PrivateBus &expected;
        BusKind kind;
    };
    const Case before[] = {
        {"nothing on the session bus", InstanceChoice::Automatic, session, system, BusKind::System},
        {"activatable on the session bus", InstanceChoice::Automatic, activating, activating, BusKind::Session},
        {"--user", InstanceChoice::Session, session, session, BusKind::Session},
        {"--system", InstanceChoice::System, activating, system, BusKind::System},
    };
    const auto check = [&](const Case &c) {
        SCOPED_TRACE(c.what);
        BusConnection connection;
        ASSERT_EQ(connection.connectToParcelwick(c.choice, environment(c.sessionBus)), std::nullopt);
        EXPECT_EQ(serverIdOf(connection), guidOf(c.expected));
        EXPECT_EQ(connection.kind(), c.kind);
    };
    for (const Case &c : before)
        check(c);

    ASSERT_TRUE(session.connect(u"own"_s).registerService(u"Parcelwick.MessageSender"_s));
    check({"running on the session bus", InstanceChoice::Automatic, session, session, BusKind::Session});

    // No system bus at all: the session bus after all, and its failure names both instances.
    BusEnvironment noSystem = environment(activating);
    noSystem.sessionAddress = "unix:path=/dev/null/gone";
    noSystem.systemAddress = "unix:path=/dev/null/gone";
    BusConnection none;
    const std::optional<BusFailure> failure = none.connectToParcelwick(InstanceChoice::Automatic, noSystem);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->bus, BusKind::Session);
    EXPECT_NE(describe(*failure, "test").find("nor can the system bus"), std::string::npos)
        << describe(*failure, "test");
}

// What a client is told when nothing answers: which instance was tried and how to start it.
TEST(Instance, FailuresNameTheInstanceTriedAndHowToStartIt)
{
    const auto failure = [](BusFailure::Kind kind, BusKind bus, bool automatic) {
        BusFailure f = failureOf("QueueMail", "", "reason", 30000);
        f.kind = kind;
        f.bus = bus;
        f.automatic = automatic;
        return describe(f, "test");
    };
    using Kind = BusFailure::Kind;
    const struct {
        std::string text;
        std::vector<std::string> parts;
        std::vector<std::string> absent;
    } cases[] = {
        {failure(Kind::ServiceUnknown, BusKind::System, false),
         {"machine's Parcelwick is not running on the system bus", "systemctl enable --now parcelwick-system"},
         {"session", "regserverperuser"}},
        {failure(Kind::ServiceUnknown, BusKind::System, true),
         {"no Parcelwick on your session bus", "systemctl enable --now parcelwick-system",
          "parcelwick /regserverperuser"},
         {}},
        {failure(Kind::ServiceUnknown, BusKind::Session, false), {"parcelwick /regserverperuser"}, {"system"}},
        {failure(Kind::NoBus, BusKind::System, false), {"cannot reach the D-Bus system bus: reason"}, {}},
        {failure(Kind::StartFailed, BusKind::System, false),
         {"the system bus could not start Parcelwick", "systemctl status parcelwick-system"},
         {}},
        {failure(Kind::Disconnected, BusKind::System, false), {"connection to the system bus broke"}, {}},
    };
    for (const auto &c : cases) {
        for (const std::string &part : c.parts)
            EXPECT_NE(c.text.find(part), std::string::npos) << c.text << " / " << part;
        for (const std::string &part : c.absent)
            EXPECT_EQ(c.text.find(part), std::string::npos) << c.text << " / " << part;
    }

    // PARCELWICK_BUS, and the options that stand for its words.
    BusEnvironment environment;
    EXPECT_EQ(chosenInstance("", environment), InstanceChoice::Automatic);
    environment.instance = "system";
    EXPECT_EQ(chosenInstance("", environment), InstanceChoice::System);
    EXPECT_EQ(chosenInstance("session", environment), InstanceChoice::Session);
    environment.instance = "both";
    EXPECT_EQ(chosenInstance("", environment), std::nullopt);
    EXPECT_EQ(instanceProblem(environment), "PARCELWICK_BUS must be session or system, not 'both'");
}

// A refusal names who refused: the bus daemon (its policy or a limit of its own: the call never
// reached Parcelwick) or Parcelwick, which answers a user over their MaxQueuedPerUser with the
// name the bus uses for its own limits.
TEST(BusRefusal, NamesWhoRefused)
{
    const std::string limit = "You have 2 messages queued, the most the machine's Parcelwick keeps for one user";
    const auto refusal = [&](std::string_view name, std::string_view sender) {
        BusFailure f = failureOf("QueueMail", name, limit, 25000, false, sender);
        f.bus = BusKind::System;
        return describe(f, "test");
    };
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {refusal(DBUS_ERROR_LIMITS_EXCEEDED, ":1.7"),
         "Parcelwick refused the message: org.freedesktop.DBus.Error.LimitsExceeded: " + limit},
        {refusal(DBUS_ERROR_LIMITS_EXCEEDED, DBUS_SERVICE_DBUS),
         "the system bus refused the message: org.freedesktop.DBus.Error.LimitsExceeded: " + limit},
        {refusal(DBUS_ERROR_ACCESS_DENIED, ":1.7"),
         "Parcelwick refused the message: org.freedesktop.DBus.Error.AccessDenied: " + limit},
        {refusal(DBUS_ERROR_ACCESS_DENIED, DBUS_SERVICE_DBUS),
         "the system bus refused the message: org.freedesktop.DBus.Error.AccessDenied: " + limit},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, c.expected);

    // A call the bus daemon itself turns down comes back as the bus's.
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    BusEnvironment environment;
    environment.sessionAddress = bus.address().toStdString();
    BusConnection connection;
    ASSERT_EQ(connection.connect(BusKind::Session, environment), std::nullopt);
    const Message owner(
        dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner"));
    const char *name = "org.example.Nobody";
    ASSERT_TRUE(owner && dbus_message_append_args(owner.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID));
    const CallResult result = connection.call(owner.get(), ProcessWaitMs);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->origin, BusFailure::Origin::Bus);
    EXPECT_TRUE(describe(*result.failure, "test")
                    .starts_with("the session bus refused the request: org.freedesktop.DBus.Error.NameHasNoOwner: "))
        << describe(*result.failure, "test");
}
