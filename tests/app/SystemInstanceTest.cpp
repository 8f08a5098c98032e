// The machine's instance: parcelwick --system on a system bus of the test's own, with the
// installed policy, the service under one unprivileged user and its callers under others.

#include "automation/Identifiers.h"
#include "config/IniFile.h"
#include "config/PasswordProtection.h"
#include "support/BusSignals.h"
#include "support/Files.h"
#include "support/ProgramRun.h"
#include "support/ServerRun.h"
#include "support/SmtpSink.h"
#include "support/StoredQueue.h"
#include "support/TestAccount.h"
#include "support/Wait.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace parcelwick::automation;
using namespace parcelwick::config;
using namespace parcelwick::core;

using namespace Qt::StringLiterals;

namespace {
// The users of a Debian base system that tests run the service and its callers as.
constexpr char ServiceUser[] = "daemon";
constexpr char CallerUser[] = "nobody";

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
};

std::optional<Account> account(const char *name)
{
    const passwd *entry = ::getpwnam(name);
    if (!entry)
        return std::nullopt;
    return Account{entry->pw_uid, entry->pw_gid};
}

// program run as who: setpriv leaves root's rights behind before the program starts.
QStringList asUser(const Account &who, const QString &program, const QStringList &arguments)
{
    return QStringList{u"--reuid=%1"_s.arg(who.uid), u"--regid=%1"_s.arg(who.gid), u"--clear-groups"_s, program} +
           arguments;
}

// Runs packaging/InstallPackaging.cmake, as cmake --install does, into prefix.
ProgramResult installPackaging(const QString &prefix, const QString &work)
{
    return runProgram(u"" CMAKE_COMMAND ""_s,
                      {u"-DCMAKE_INSTALL_PREFIX="_s + prefix,
                       u"-DPARCELWICK_PACKAGING_SOURCE_DIR=" PARCELWICK_PACKAGING_DIR ""_s,
                       u"-DPARCELWICK_PACKAGING_BINARY_DIR="_s + work, u"-P"_s,
                       u"" PARCELWICK_PACKAGING_DIR "/InstallPackaging.cmake"_s},
                      QProcessEnvironment::systemEnvironment());
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// An environment without a session bus or a desktop, with bus as the system bus.
QProcessEnvironment systemOnly(const QString &bus)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name :
         {u"DBUS_SESSION_BUS_ADDRESS"_s, u"XDG_RUNTIME_DIR"_s, u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"PARCELWICK_BUS"_s})
        env.remove(name);
    env.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, bus);
    return env;
}
} // namespace

// Never as root: it takes calls from every local user.
TEST(SystemInstance, RefusesToRunAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can see the refusal";
    const ProgramResult result =
        runProgram(parcelwickBinary(), {u"--system"_s}, QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.standardError.contains(u"does not run as root"_s)) << result.standardError.toStdString();
    EXPECT_TRUE(result.standardError.contains(u"systemctl enable --now parcelwick-system"_s));
}

class SystemBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Other users reach the socket and the programs through these folders.
        ::chmod(m_dir.path().toLocal8Bit().constData(), 0755);
        m_prefix = m_dir.filePath(u"prefix"_s);
        const ProgramResult installed = installPackaging(m_prefix, m_dir.filePath(u"work"_s));
        ASSERT_EQ(installed.exitCode, 0) << installed.standardError.toStdString();
    }

    QString installed(const QString &file) const { return m_prefix + u'/' + file; }

    // A system bus as Debian's system.conf sets one up (callers may call nobody unless a policy
    // file lets them), with the installed policy and one rule of the test's own: the policy's
    // user parcelwick does not exist here, so the service user may own the name too.
    bool startSystemBus(const QString &serviceUser)
    {
        const QString config = m_dir.filePath(u"system.conf"_s);
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(uR"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Peer"/>
  </policy>
  <servicedir>%4</servicedir>
  <include>%2</include>
  <policy user="%3">
    <allow own="Parcelwick.MessageSender"/>
  </policy>
</busconfig>
)"_s.arg(m_dir.path(), installed(u"share/dbus-1/system.d/Parcelwick.MessageSender.conf"_s), serviceUser,
         installed(u"share/dbus-1/system-services"_s))
                       .toUtf8());
        file.close();
        m_daemon.start(u"dbus-daemon"_s, {u"--config-file="_s + config, u"--nofork"_s, u"--print-address=1"_s});
        if (!m_daemon.waitForStarted(ProcessWaitMs))
            return false;
        while (m_daemon.waitForReadyRead(ProcessWaitMs)) {
            if (m_daemon.canReadLine()) {
                m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
                return true;
            }
        }
        return false; // the daemon refused the configuration: see m_daemon.errors
    }

    // parcelwick --system as service in the data folder data, its settings written by settings
    // first (as root; handed to the service user after).
    void startService(ServerRun &server, const QString &data, const Account &service,
                      const std::function<void(const QString &settingsPath)> &settings)
    {
        ASSERT_TRUE(QDir().mkdir(data));
        const QString settingsPath = data + u"/parcelwick.ini"_s;
        settings(settingsPath);
        for (const QString &path : QDir(data).entryList(QDir::Files))
            ASSERT_EQ(::chown((data + u'/' + path).toLocal8Bit().constData(), service.uid, service.gid), 0);
        ASSERT_EQ(::chown(data.toLocal8Bit().constData(), service.uid, service.gid), 0);
        ::chmod(data.toLocal8Bit().constData(), 0700);
        QProcessEnvironment serverEnv = systemOnly(m_address);
        serverEnv.insert(u"PARCELWICK_HOME"_s, data);
        serverEnv.insert(u"HOME"_s, data);
        serverEnv.insert(u"PARCELWICK_HEADLESS"_s, u"1"_s);
        server.setProcessEnvironment(serverEnv);
        server.start(QStandardPaths::findExecutable(u"setpriv"_s),
                     asUser(service, parcelwickBinary(), {u"--system"_s}));
    }

    QTemporaryDir m_dir;
    QString m_prefix;
    ServerRun m_daemon;
    QString m_address;
};

// The user and the unit as systemd reads them, with the installed program's path.
TEST_F(SystemBusTest, InstalledUnitAndUserPassSystemdsChecks)
{
    const QString unit = installed(u"lib/systemd/system/parcelwick-system.service"_s);
    EXPECT_TRUE(readText(unit).contains(u"\nExecStart=%1 --system\n"_s.arg(installed(u"bin/parcelwick"_s))));
    QStringList skipped;

    // The user as systemd-sysusers makes it, in a root folder of the test's own.
    const QString sysusers = QStandardPaths::findExecutable(u"systemd-sysusers"_s);
    if (sysusers.isEmpty()) {
        skipped << u"systemd-sysusers"_s;
    } else {
        const QString root = m_dir.filePath(u"root"_s);
        ASSERT_TRUE(QDir().mkpath(root + u"/etc"_s));
        const ProgramResult made =
            runProgram(sysusers, {u"--root="_s + root, installed(u"lib/sysusers.d/parcelwick.conf"_s)},
                       QProcessEnvironment::systemEnvironment());
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        const QString passwd = readText(root + u"/etc/passwd"_s);
        EXPECT_TRUE(passwd.startsWith(u"parcelwick:x:"_s)) << passwd.toStdString();
        EXPECT_TRUE(passwd.endsWith(u":/var/lib/parcelwick:/usr/sbin/nologin\n"_s)) << passwd.toStdString();
    }

    const QString analyze = QStandardPaths::findExecutable(u"systemd-analyze"_s);
    if (analyze.isEmpty()) {
        skipped << u"systemd-analyze"_s;
    } else {
        // verify wants the ExecStart program to exist.
        ASSERT_TRUE(QDir().mkpath(installed(u"bin"_s)));
        ASSERT_TRUE(QFile::copy(parcelwickBinary(), installed(u"bin/parcelwick"_s)));
        // Its Documentation= pages are not installed where man looks (the man_pages test reads them).
        const ProgramResult verify =
            runProgram(analyze, {u"verify"_s, u"--man=no"_s, unit}, QProcessEnvironment::systemEnvironment());
        EXPECT_EQ(verify.exitCode, 0) << verify.standardError.toStdString() << verify.standardOutput.toStdString();
        EXPECT_EQ(verify.standardError, QString()) << verify.standardError.toStdString();

        // The exposure figure changes with systemd's version: shown, not judged.
        const ProgramResult security =
            runProgram(analyze, {u"security"_s, u"--offline=yes"_s, unit}, QProcessEnvironment::systemEnvironment());
        const QString overall = security.standardOutput.trimmed().section(u'\n', -1);
        std::printf("systemd-analyze security: %s\n",
                    qPrintable(overall.isEmpty() ? security.standardError.trimmed() : overall));
    }
    if (!skipped.isEmpty())
        GTEST_SKIP() << skipped.join(u" and "_s).toStdString()
                     << " not installed (Debian package systemd): not checked with it";
}

// The policy lets only its user own the name and every user call it: the service runs as one
// user, root may not take its name, and callers of two other users queue messages.
TEST_F(SystemBusTest, ServesCallersOfOtherUsersOnTheSystemBus)
{
    const std::optional<Account> service = account(ServiceUser);
    const std::optional<Account> caller = account(CallerUser);
    if (::geteuid() != 0 || !service || !caller)
        GTEST_SKIP() << "needs root and the users " << ServiceUser << " and " << CallerUser
                     << " to run programs as other users";
    const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s);
    ASSERT_FALSE(setpriv.isEmpty()) << "setpriv (util-linux) is missing";
    ASSERT_TRUE(startSystemBus(QString::fromLatin1(ServiceUser))) << m_daemon.errors.toStdString();

    // Root is not the policy's user: the name stays free for the service.
    QDBusConnection root = QDBusConnection::connectToBus(m_address, u"system-root"_s);
    ASSERT_TRUE(root.isConnected());
    // The bus read the installed activation file.
    EXPECT_TRUE(root.interface()->activatableServiceNames().value().contains(Automation::ServiceName));
    EXPECT_FALSE(root.registerService(Automation::ServiceName));
    EXPECT_EQ(root.lastError().type(), QDBusError::AccessDenied) << root.lastError().message().toStdString();

    const QString data = m_dir.filePath(u"data"_s);
    ServerRun server;
    ASSERT_NO_FATAL_FAILURE(startService(server, data, *service, [&](const QString &settings) {
        IniFile ini(settings);
        ini.writeInteger(u"System", u"MaxQueuedPerUser", 2);
        ini.save();
    }));
    ASSERT_TRUE(waitFor([&] { return root.interface()->isServiceRegistered(Automation::ServiceName).value(); }))
        << server.errors.toStdString();
    // The start line comes just after the name is taken.
    EXPECT_TRUE(waitFor([&] { return server.errors.contains(u"system bus; data folder %1 "_s.arg(data)); }))
        << server.errors.toStdString();

    // A caller of another user (root here) gets its PutMail answered.
    QDBusMessage putMail = QDBusMessage::createMethodCall(Automation::ServiceName, Automation::ObjectPath,
                                                          Automation::InterfaceName, u"PutMail"_s);
    putMail << u"ann@example.org"_s << u"From root"_s << u"Body"_s;
    const QDBusMessage answer = root.call(putMail, QDBus::Block, ProcessWaitMs);
    EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();

    // A third user with no session bus at all: sendmail finds the machine's Parcelwick by itself.
    const QProcessEnvironment callerEnv = systemOnly(m_address);
    const ProgramResult sent =
        runProgram(setpriv, asUser(*caller, programPath(u"parcelwick-sendmail"_s), {u"bob@example.org"_s}), callerEnv,
                   "Subject: From cron\n\nDisk full\n");
    EXPECT_EQ(sent.exitCode, 0) << sent.standardError.toStdString();

    // Each caller is kept to their own messages: no SMS, the queue shows their own rows only, and
    // another user's message is neither shown nor touched.
    const QString send = programPath(u"parcelwick-send"_s);
    const auto asCaller = [&](const QStringList &arguments, const Account &who) {
        return runProgram(setpriv, asUser(who, send, QStringList{u"--system"_s} + arguments), callerEnv);
    };
    const QStringList refused[] = {
        {u"sms"_s, u"600100200"_s, u"text"_s},
    };
    for (const QStringList &arguments : refused) {
        const ProgramResult result = asCaller(arguments, *caller);
        EXPECT_NE(result.exitCode, 0) << arguments.join(u' ').toStdString();
        EXPECT_TRUE(result.standardError.contains(u"only root and the group"_s)) << result.standardError.toStdString();
    }
    const ProgramResult own = asCaller({u"queue"_s}, *caller);
    EXPECT_EQ(own.exitCode, 0) << own.standardError.toStdString();
    EXPECT_EQ(own.standardOutput.count(u'\n'), 1) << own.standardOutput.toStdString();
    EXPECT_TRUE(own.standardOutput.startsWith(u"2\t"_s)) << own.standardOutput.toStdString();
    EXPECT_EQ(asCaller({u"status"_s, u"2"_s}, *caller).exitCode, 0);
    const ProgramResult foreign = asCaller({u"status"_s, u"1"_s}, *caller);
    EXPECT_NE(foreign.exitCode, 0);
    EXPECT_TRUE(foreign.standardError.contains(u"another user"_s)) << foreign.standardError.toStdString();
    EXPECT_FALSE(foreign.standardOutput.contains(u"ann@example.org"_s)) << foreign.standardOutput.toStdString();
    EXPECT_NE(asCaller({u"delete"_s, u"1"_s}, *caller).exitCode, 0);

    // One user's messages are limited ([System] MaxQueuedPerUser, 2 here); another still queues.
    const ProgramResult second = asCaller({u"mail"_s, u"carol@example.org"_s, u"S"_s, u"B"_s}, *caller);
    EXPECT_EQ(second.exitCode, 0) << second.standardError.toStdString();
    const ProgramResult third = asCaller({u"mail"_s, u"dave@example.org"_s, u"S"_s, u"B"_s}, *caller);
    EXPECT_NE(third.exitCode, 0);
    EXPECT_TRUE(third.standardError.contains(u"MaxQueuedPerUser"_s)) << third.standardError.toStdString();
    if (const std::optional<Account> other = account("bin")) {
        const ProgramResult theirs = asCaller({u"mail"_s, u"erin@example.org"_s, u"S"_s, u"B"_s}, *other);
        EXPECT_EQ(theirs.exitCode, 0) << theirs.standardError.toStdString();
        EXPECT_EQ(asCaller({u"delete"_s, u"4"_s}, *other).exitCode, 0);
    }
    EXPECT_EQ(asCaller({u"delete"_s, u"3"_s}, *caller).exitCode, 0); // their own

    // Root sees every message.
    const ProgramResult queue = runProgram(send, {u"--system"_s, u"queue"_s}, callerEnv);
    EXPECT_EQ(queue.exitCode, 0) << queue.standardError.toStdString();
    EXPECT_TRUE(queue.standardOutput.contains(u"ann@example.org"_s)) << queue.standardOutput.toStdString();
    EXPECT_TRUE(queue.standardOutput.contains(u"bob@example.org"_s)) << queue.standardOutput.toStdString();
    EXPECT_EQ(queue.standardOutput.count(u'\n'), 2) << queue.standardOutput.toStdString();

    // Asked for the session instance, the same caller is told there is no session bus.
    QProcessEnvironment sessionEnv = callerEnv;
    sessionEnv.insert(u"PARCELWICK_BUS"_s, u"session"_s);
    const ProgramResult session =
        runProgram(setpriv, asUser(*caller, programPath(u"parcelwick-sendmail"_s), {u"bob@example.org"_s}), sessionEnv,
                   "Subject: x\n\ny\n");
    EXPECT_EQ(session.exitCode, 75) << session.standardError.toStdString();
    EXPECT_TRUE(session.standardError.contains(u"no D-Bus session bus"_s)) << session.standardError.toStdString();

    server.terminate();
    EXPECT_TRUE(server.waitForFinished(ProcessWaitMs));
    EXPECT_EQ(server.exitCode(), 0) << server.errors.toStdString();
    QDBusConnection::disconnectFromBus(u"system-root"_s);

    // Each message keeps whose it is: the caller's user ID as the bus daemon told it.
    std::map<QByteArray, quint32> owners;
    for (const auto &row : storedRows(data))
        owners[row.adresat] = row.owner;
    EXPECT_EQ(owners[QByteArray("ann@example.org")], 0u);
    EXPECT_EQ(owners[QByteArray("bob@example.org")], quint32(caller->uid));
}

// Mail from a user without a session bus (cron's, say) goes through the machine's Parcelwick to
// the SMTP server.
TEST_F(SystemBusTest, MailOfAUserWithoutASessionIsDeliveredThroughTheMachinesInstance)
{
    const std::optional<Account> service = account(ServiceUser);
    const std::optional<Account> caller = account(CallerUser);
    const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s);
    if (::geteuid() != 0 || !service || !caller || setpriv.isEmpty())
        GTEST_SKIP() << "needs root, setpriv and the users " << ServiceUser << " and " << CallerUser;
    ASSERT_TRUE(startSystemBus(QString::fromLatin1(ServiceUser))) << m_daemon.errors.toStdString();
    SmtpSink sink;
    const QString data = m_dir.filePath(u"data"_s);
    ServerRun server;
    ASSERT_NO_FATAL_FAILURE(startService(server, data, *service, [&](const QString &settings) {
        configureTestAccount(data, u"127.0.0.1"_s, sink.serverPort());
        chooseChannels(data, mailSMTP, smsNONE);
        IniFile ini(settings);
        ini.writeInteger(u"MainTimer", u"TimerInterval", 500);
        ini.save();
        // cron's mail to root goes where the machine's aliases send it.
        ASSERT_TRUE(writeFile(data + u"/aliases"_s, "root: admin@example.com\n"));
    }));
    {
        QDBusConnection watch = QDBusConnection::connectToBus(m_address, u"system-watch"_s);
        ASSERT_TRUE(waitFor([&] { return watch.interface()->isServiceRegistered(Automation::ServiceName).value(); }))
            << server.errors.toStdString();
    }
    QDBusConnection::disconnectFromBus(u"system-watch"_s);
    const ProgramResult sent =
        runProgram(setpriv, asUser(*caller, programPath(u"parcelwick-sendmail"_s), {u"root"_s}), systemOnly(m_address),
                   "To: root\nSubject: Cron <nobody@vm> backup\n\nDisk full\n");
    ASSERT_EQ(sent.exitCode, 0) << sent.standardError.toStdString() << server.errors.toStdString();
    ASSERT_TRUE(waitFor([&] { return !sink.received.isEmpty(); })) << server.errors.toStdString();
    EXPECT_EQ(sink.received[0].to, QList<QByteArray>{"<admin@example.com>"});
    EXPECT_EQ(sink.received[0].from, "<sender@example.com>"); // the caller's login name, a local sender
    EXPECT_TRUE(sink.received[0].data.contains("Disk full"));
    // Ended as systemd ends it; the sink answers meanwhile, so the wait serves events.
    server.terminate();
    EXPECT_TRUE(waitFor([&] { return server.state() == QProcess::NotRunning; })) << server.errors.toStdString();
}

// tests/support/QueueSignalListener.cpp run as who: the lines it wrote so far.
class SignalListener : public ServerRun {
public:
    SignalListener(const QString &setpriv, const Account &who, const QProcessEnvironment &env)
    {
        connect(this, &QProcess::readyReadStandardOutput, this, [this] {
            while (canReadLine())
                lines << QString::fromUtf8(readLine()).trimmed();
        });
        setProcessEnvironment(env);
        start(setpriv, asUser(who, u"" QUEUE_SIGNAL_LISTENER ""_s, {}));
    }

    // Waits for an answer to ListQueue: every signal the service sent it before is in lines then.
    bool listed()
    {
        const qsizetype before = lines.count(u"listed"_s);
        write("\n");
        return waitFor([&] { return lines.count(u"listed"_s) > before; });
    }
    QStringList signalLines() const
    {
        QStringList out = lines;
        out.removeAll(u"listed"_s);
        return out;
    }

    QStringList lines;
};

// On the machine's bus the signals about a message reach the connections of its owner and of root
// that listen (have called the object), and no other: not another user's listener, not a root
// connection that never called. The waiting client of a user hears its message delivered.
TEST_F(SystemBusTest, SignalsOfAMessageReachItsOwnerAndRootOnly)
{
    const std::optional<Account> service = account(ServiceUser);
    const std::optional<Account> ann = account(CallerUser);
    const std::optional<Account> bob = account("bin");
    const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s);
    if (::geteuid() != 0 || !service || !ann || !bob || setpriv.isEmpty())
        GTEST_SKIP() << "needs root, setpriv and the users " << ServiceUser << ", " << CallerUser << " and bin";
    ASSERT_TRUE(startSystemBus(QString::fromLatin1(ServiceUser))) << m_daemon.errors.toStdString();
    SmtpSink sink;
    const QString data = m_dir.filePath(u"data"_s);
    ServerRun server;
    ASSERT_NO_FATAL_FAILURE(startService(server, data, *service, [&](const QString &settings) {
        configureTestAccount(data, u"127.0.0.1"_s, sink.serverPort());
        chooseChannels(data, mailSMTP, smsNONE);
        IniFile ini(settings);
        ini.writeInteger(u"MainTimer", u"TimerInterval", 500);
        ini.save();
    }));
    QDBusConnection root = QDBusConnection::connectToBus(m_address, u"system-root-listener"_s);
    QDBusConnection idle = QDBusConnection::connectToBus(m_address, u"system-root-idle"_s);
    const auto disconnect = qScopeGuard([] {
        QDBusConnection::disconnectFromBus(u"system-root-listener"_s);
        QDBusConnection::disconnectFromBus(u"system-root-idle"_s);
    });
    ASSERT_TRUE(waitFor([&] { return root.interface()->isServiceRegistered(Automation::ServiceName).value(); }))
        << server.errors.toStdString();

    // Root listens once it has called; the idle connection has the same match rule but never calls.
    BusSignals rootHeard(root, Automation::ObjectPath, Automation::QueueInterfaceName);
    BusSignals idleHeard(idle, Automation::ObjectPath, Automation::QueueInterfaceName);
    const QDBusMessage list = QDBusMessage::createMethodCall(Automation::ServiceName, Automation::ObjectPath,
                                                             Automation::QueueInterfaceName, u"ListQueue"_s);
    const QDBusMessage listed = root.call(list, QDBus::Block, ProcessWaitMs);
    ASSERT_EQ(listed.type(), QDBusMessage::ReplyMessage) << listed.errorMessage().toStdString();
    const QProcessEnvironment callerEnv = systemOnly(m_address);
    SignalListener annHears(setpriv, *ann, callerEnv);
    SignalListener bobHears(setpriv, *bob, callerEnv);
    ASSERT_TRUE(waitFor([&] { return annHears.lines.contains(u"listed"_s); }))
        << annHears.lines.join(u'|').toStdString() << annHears.errors.toStdString();
    ASSERT_TRUE(waitFor([&] { return bobHears.lines.contains(u"listed"_s); }))
        << bobHears.lines.join(u'|').toStdString() << bobHears.errors.toStdString();

    // Each user sends one mail and waits for its delivery, with the signals for the news.
    const auto mailAndWait = [&](const Account &who, const QString &to) {
        const ProgramResult sent = runProgram(setpriv,
                                              asUser(who, programPath(u"parcelwick-send"_s),
                                                     {u"--system"_s, u"mail"_s, to, u"S"_s, u"B"_s, u"--wait=60"_s}),
                                              callerEnv, {}, 90000);
        EXPECT_EQ(sent.exitCode, 0) << sent.standardError.toStdString() << server.errors.toStdString();
        return sent.standardOutput.trimmed();
    };
    const QString annId = mailAndWait(*ann, u"carol@example.org"_s);
    const QString bobId = mailAndWait(*bob, u"dave@example.org"_s);
    ASSERT_FALSE(annId.isEmpty());
    ASSERT_FALSE(bobId.isEmpty());
    EXPECT_EQ(sink.received.size(), 2);

    // The signals about one message, as they are expected, and those heard, on one line each.
    const auto news = [](const QString &id) {
        return u"MessageQueued(%1), MessageDelivered(%1)"_s.arg(id).toStdString();
    };
    const auto heard = [](const QStringList &lines) { return lines.join(u", "_s).toStdString(); };
    ASSERT_TRUE(waitFor([&] { return rootHeard.received.size() >= 4; })) << heard(rootHeard.summary());
    EXPECT_EQ(heard(rootHeard.summary()), news(annId) + ", " + news(bobId));
    // A call answered after the news: whatever had been sent to the listeners has arrived.
    ASSERT_TRUE(annHears.listed());
    ASSERT_TRUE(bobHears.listed());
    EXPECT_EQ(heard(annHears.signalLines()), news(annId));
    EXPECT_EQ(heard(bobHears.signalLines()), news(bobId));
    // The bus daemon answers the idle connection after anything it passed on to it before.
    EXPECT_TRUE(idle.interface()->isServiceRegistered(Automation::ServiceName).value());
    QCoreApplication::processEvents();
    EXPECT_EQ(heard(idleHeard.summary()), "");
}

// Root sets the machine's password into its folder; the settings file stays the service's.
TEST(SystemInstance, SetPasswordIntoTheMachinesFolderKeepsTheFileTheServices)
{
    const std::optional<Account> service = account(ServiceUser);
    if (::geteuid() != 0 || !service)
        GTEST_SKIP() << "needs root and the user " << ServiceUser;
    QTemporaryDir dir;
    const QString data = dir.filePath(u"data"_s);
    ASSERT_TRUE(QDir().mkdir(data));
    ASSERT_EQ(::chown(data.toLocal8Bit().constData(), service->uid, service->gid), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"PARCELWICK_HOME"_s, data);
    const ProgramResult stored =
        runProgram(parcelwickBinary(), {u"/setpassword"_s, u"smtp"_s, u"--system"_s}, env, "s3cr3t\n");
    ASSERT_EQ(stored.exitCode, 0) << stored.standardError.toStdString();
    const QString settings = data + u"/parcelwick.ini"_s;
    struct stat status {};
    ASSERT_EQ(::stat(settings.toLocal8Bit().constData(), &status), 0);
    EXPECT_EQ(status.st_uid, service->uid);
    const QString value = IniFile(settings).value(u"SMTP", u"SMTPPass").value_or(QString());
    EXPECT_TRUE(isProtectedForm(value)) << value.toStdString();
    EXPECT_EQ(DecryptPassword(value), u"s3cr3t"_s);
}

// On the machine's instance a user sends only through the accounts open to them ([SMTP:name]
// Users) and only as a sender that is theirs: another one gives way to their own name, so the
// account's address goes on the wire and a notice comes back to them, not to whoever they named;
// with StrictSenders the message is refused. Every message says who handed it over, one user's
// bytes are limited, and a user's aliases resolve once per name and up to a cap.
TEST_F(SystemBusTest, UsersSendThroughTheirOwnAccountsAndAsThemselves)
{
    const std::optional<Account> service = account(ServiceUser);
    const std::optional<Account> caller = account(CallerUser);
    const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s);
    const group *callerGroup = caller ? ::getgrgid(caller->gid) : nullptr;
    if (::geteuid() != 0 || !service || !caller || !callerGroup || setpriv.isEmpty())
        GTEST_SKIP() << "needs root, setpriv and the users " << ServiceUser << " and " << CallerUser;
    const QString callerGroupName = QString::fromLocal8Bit(callerGroup->gr_name);
    ASSERT_TRUE(startSystemBus(QString::fromLatin1(ServiceUser))) << m_daemon.errors.toStdString();
    SmtpSink shared; // the default account: every user's
    SmtpSink ceo;    // no Users: root and the admins only
    SmtpSink team;   // Users=@the caller's group
    shared.refusedRecipients = {"<gone@example.org>"};
    const QString data = m_dir.filePath(u"data"_s);
    const auto settings = [&](bool strictSenders) {
        return [&, strictSenders](const QString &path) {
            configureTestAccount(data, u"127.0.0.1"_s, shared.serverPort());
            chooseChannels(data, mailSMTP, smsNONE);
            for (const auto &[name, sink] : {std::pair{u"ceo"_s, &ceo}, std::pair{u"team"_s, &team}}) {
                TMailConfig named(path, name);
                named.setSMTPHost(u"127.0.0.1"_s);
                named.setSMTPPort(sink->serverPort());
                named.setInsecureLogin(true);
                named.setSMTPUser(u"user"_s);
                named.setSMTPPass(u"secret"_s);
                named.setSenderEmail(name + u"@corp.example"_s);
                named.Save();
            }
            IniFile ini(path);
            ini.writeString(u"SMTP:ceo"_s, u"Senders"_s, u"*@corp.example"_s);
            ini.writeString(u"SMTP:team"_s, u"Users"_s, u"bin, @"_s + callerGroupName);
            ini.writeInteger(u"MainTimer"_s, u"TimerInterval"_s, 500);
            ini.writeString(u"System"_s, u"MaxQueuedBytesPerUser"_s, u"20000"_s);
            if (strictSenders)
                ini.writeInteger(u"System"_s, u"StrictSenders"_s, 1);
            ini.save();
            // The caller's notices come to a mailbox of theirs.
            ASSERT_TRUE(writeFile(data + u"/aliases"_s, "nobody: nobody-box@example.org\n"));
        };
    };
    const auto waitRegistered = [&](ServerRun &server) {
        QDBusConnection watch = QDBusConnection::connectToBus(m_address, u"system-watch"_s);
        const bool registered =
            waitFor([&] { return watch.interface()->isServiceRegistered(Automation::ServiceName).value(); });
        QDBusConnection::disconnectFromBus(u"system-watch"_s);
        return registered || (std::printf("%s\n", qPrintable(server.errors)), false);
    };
    const QProcessEnvironment callerEnv = systemOnly(m_address);
    const QString send = programPath(u"parcelwick-send"_s);
    const auto asCaller = [&](const QStringList &arguments) {
        return runProgram(setpriv, asUser(*caller, send, QStringList{u"--system"_s} + arguments), callerEnv);
    };
    const auto sendmail = [&](const QStringList &arguments, const QByteArray &message) {
        return runProgram(setpriv, asUser(*caller, programPath(u"parcelwick-sendmail"_s), arguments), callerEnv,
                          message);
    };
    {
        ServerRun server;
        ASSERT_NO_FATAL_FAILURE(startService(server, data, *service, settings(false)));
        ASSERT_TRUE(waitRegistered(server));

        const ProgramResult closed = asCaller({u"mail"_s, u"ann@example.org"_s, u"S"_s, u"B"_s, u"--account"_s, u"ceo"_s});
        EXPECT_EQ(closed.exitCode, 1) << closed.standardError.toStdString();
        EXPECT_TRUE(closed.standardError.contains(u"Parcelwick.Error.AccessDenied"_s)) << closed.standardError.toStdString();
        EXPECT_TRUE(closed.standardError.contains(u"Users= does not name you"_s)) << closed.standardError.toStdString();
        const ProgramResult open =
            asCaller({u"mail"_s, u"bob@example.org"_s, u"Team"_s, u"B"_s, u"--account"_s, u"team"_s});
        EXPECT_EQ(open.exitCode, 0) << open.standardError.toStdString();
        // The ceo's address, an address its Senders match, root: none is the caller's to claim.
        for (const QString &forged : {u"ceo@corp.example"_s, u"x@corp.example"_s, u"root"_s}) {
            const ProgramResult sent = sendmail({u"-f"_s, forged, u"carol@example.org"_s},
                                                "From: " + forged.toUtf8() + "\nSubject: Forged\n\nHi\n");
            EXPECT_EQ(sent.exitCode, 0) << forged.toStdString() << sent.standardError.toStdString();
        }
        const ProgramResult own = sendmail({u"-f"_s, u"nobody"_s, u"dave@example.org"_s}, "Subject: Own\n\nHi\n");
        EXPECT_EQ(own.exitCode, 0) << own.standardError.toStdString();
        // A recipient refused for good: the notice goes to the caller, not to the victim named.
        const ProgramResult bounced =
            sendmail({u"-f"_s, u"victim@elsewhere.example"_s, u"gone@example.org"_s}, "Subject: Bounce\n\nHi\n");
        EXPECT_EQ(bounced.exitCode, 0) << bounced.standardError.toStdString();
        const ProgramResult big =
            asCaller({u"mail"_s, u"erin@example.org"_s, u"Big"_s, QString(20000, u'x')});
        EXPECT_NE(big.exitCode, 0);
        EXPECT_TRUE(big.standardError.contains(u"MaxQueuedBytesPerUser"_s)) << big.standardError.toStdString();
        // Root may use every account.
        const ProgramResult boss = runProgram(
            send, {u"--system"_s, u"mail"_s, u"frank@example.org"_s, u"Boss"_s, u"B"_s, u"--account"_s, u"ceo"_s},
            callerEnv);
        EXPECT_EQ(boss.exitCode, 0) << boss.standardError.toStdString();

        // Three forged, one own, the notice; the bounced one got nowhere.
        ASSERT_TRUE(waitFor([&] { return shared.received.size() >= 5 && !team.received.isEmpty() && !ceo.received.isEmpty(); },
                            60000))
            << server.errors.toStdString() << shared.received.size();
        server.terminate();
        EXPECT_TRUE(waitFor([&] { return server.state() == QProcess::NotRunning; }));
    }
    const QByteArray byCaller = "Received: from userid " + QByteArray::number(caller->uid) + " (nobody) by ";
    int notices = 0;
    for (const SmtpSink::Mail &mail : shared.received) {
        EXPECT_TRUE(mail.data.startsWith(byCaller)) << mail.data.left(200).toStdString();
        EXPECT_TRUE(mail.data.left(300).contains("(Parcelwick) with local id ")) << mail.data.left(300).toStdString();
        if (mail.to == QList<QByteArray>{"<nobody-box@example.org>"}) {
            ++notices;
            EXPECT_EQ(mail.from, "<>");
        } else {
            EXPECT_EQ(mail.from, "<sender@example.com>"); // the account's, never the one claimed
        }
        EXPECT_FALSE(mail.to.contains("<victim@elsewhere.example>"));
    }
    EXPECT_EQ(notices, 1);
    ASSERT_EQ(team.received.size(), 1);
    EXPECT_TRUE(team.received[0].data.startsWith(byCaller));
    ASSERT_EQ(ceo.received.size(), 1);
    EXPECT_EQ(ceo.received[0].to, QList<QByteArray>{"<frank@example.org>"});
    EXPECT_TRUE(ceo.received[0].data.startsWith("Received: from userid 0 (root) by "));

    // StrictSenders refuses what it would have put right; the caller's own name still goes.
    ServerRun strict;
    QDir(data).removeRecursively();
    ASSERT_NO_FATAL_FAILURE(startService(strict, data, *service, settings(true)));
    ASSERT_TRUE(waitRegistered(strict));
    const ProgramResult refused = sendmail({u"-f"_s, u"root"_s, u"carol@example.org"_s}, "Subject: Cron\n\nHi\n");
    EXPECT_EQ(refused.exitCode, 77) << refused.standardError.toStdString();
    EXPECT_TRUE(refused.standardError.contains(u"StrictSenders"_s)) << refused.standardError.toStdString();
    // Aliases on the machine's instance: 12 nested levels of 4 names cost what their result costs,
    // and a list past the cap is refused whole.
    QByteArray aliases = "nobody: nobody-box@example.org\nbig: ";
    for (int i = 0; i <= 100000; ++i)
        aliases += (i ? ", a" : "a") + QByteArray::number(i) + "@example.org";
    aliases += "\nlevel12a: deep@example.org\n";
    for (int level = 11; level >= 0; --level)
        for (const char name : {'a', 'b', 'c', 'd'})
            aliases += "level" + QByteArray::number(level) + name + ": level" + QByteArray::number(level + 1) +
                       "a, level" + QByteArray::number(level + 1) + "b, level" + QByteArray::number(level + 1) +
                       "c, level" + QByteArray::number(level + 1) + "d\n";
    for (const char name : {'b', 'c', 'd'})
        aliases += "level12" + QByteArray(1, name) + ": deep@example.org\n";
    ASSERT_TRUE(writeFile(data + u"/aliases"_s, aliases));
    const ProgramResult tooMany = sendmail({u"big"_s}, "Subject: Many\n\nHi\n");
    EXPECT_EQ(tooMany.exitCode, 67) << tooMany.standardError.toStdString();
    EXPECT_TRUE(tooMany.standardError.contains(u"Too many recipients"_s)) << tooMany.standardError.toStdString();
    const ProgramResult deep = sendmail({u"level0a"_s}, "Subject: Deep\n\nHi\n");
    EXPECT_EQ(deep.exitCode, 0) << deep.standardError.toStdString();
    EXPECT_EQ(sendmail({u"-f"_s, u"nobody"_s, u"carol@example.org"_s}, "Subject: Own again\n\nHi\n").exitCode, 0);
    EXPECT_TRUE(waitFor([&] { return shared.received.size() == 7; }, 60000)) << strict.errors.toStdString();
    strict.terminate();
    EXPECT_TRUE(waitFor([&] { return strict.state() == QProcess::NotRunning; }));
    EXPECT_TRUE(shared.received.last().data.contains("Subject: Own again"));
    EXPECT_EQ(shared.received[shared.received.size() - 2].to, QList<QByteArray>{"<deep@example.org>"});
    for (const SmtpSink::Mail &mail : shared.received)
        EXPECT_FALSE(mail.data.contains("Subject: Cron")); // refused: never sent
}

// Every user attaches what they can read by handing it over open: the service copies it, sends
// it and removes the copy. Paths stay root's and the admins', and never lead into the service's
// own folder or /proc.
TEST_F(SystemBusTest, UsersAttachTheirOwnFilesOpenAndPathsNeverReachTheServicesFolder)
{
    const std::optional<Account> service = account(ServiceUser);
    const std::optional<Account> caller = account(CallerUser);
    const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s);
    if (::geteuid() != 0 || !service || !caller || setpriv.isEmpty())
        GTEST_SKIP() << "needs root, setpriv and the users " << ServiceUser << " and " << CallerUser;
    ASSERT_TRUE(startSystemBus(QString::fromLatin1(ServiceUser))) << m_daemon.errors.toStdString();
    SmtpSink sink;
    const QString data = m_dir.filePath(u"data"_s);
    ServerRun server;
    ASSERT_NO_FATAL_FAILURE(startService(server, data, *service, [&](const QString &settings) {
        configureTestAccount(data, u"127.0.0.1"_s, sink.serverPort());
        chooseChannels(data, mailSMTP, smsNONE);
        IniFile ini(settings);
        ini.writeInteger(u"MainTimer", u"TimerInterval", 500);
        ini.save();
    }));
    QDBusConnection root = QDBusConnection::connectToBus(m_address, u"system-files"_s);
    ASSERT_TRUE(waitFor([&] { return root.interface()->isServiceRegistered(Automation::ServiceName).value(); }))
        << server.errors.toStdString();

    // The caller's file in a folder only they may enter: the service's user could not open it.
    const QString own = m_dir.filePath(u"own"_s);
    const QString report = own + u"/report.txt"_s;
    const QByteArray content = "Quarterly numbers\n";
    ASSERT_TRUE(QDir().mkdir(own) && writeFile(report, content));
    for (const QString &path : {own, report})
        ASSERT_EQ(::chown(path.toLocal8Bit().constData(), caller->uid, caller->gid), 0);
    ::chmod(own.toLocal8Bit().constData(), 0700);
    ::chmod(report.toLocal8Bit().constData(), 0600);
    const QProcessEnvironment callerEnv = systemOnly(m_address);
    const QString send = programPath(u"parcelwick-send"_s);
    const ProgramResult sent = runProgram(
        setpriv,
        asUser(*caller, send,
               {u"--system"_s, u"mail"_s, u"ann@example.org"_s, u"Report"_s, u"<p>See</p>"_s, u"--attach"_s, report}),
        callerEnv);
    ASSERT_EQ(sent.exitCode, 0) << sent.standardError.toStdString() << server.errors.toStdString();
    ASSERT_TRUE(waitFor([&] { return !sink.received.isEmpty(); })) << server.errors.toStdString();
    EXPECT_TRUE(sink.received[0].data.contains("report.txt")) << sink.received[0].data.toStdString();
    EXPECT_TRUE(sink.received[0].data.contains(content.toBase64())) << sink.received[0].data.toStdString();
    // The copy goes with the message.
    const QString copies = data + u"/attachments"_s;
    EXPECT_TRUE(waitFor([&] {
        return QDir(copies).exists() && QDir(copies).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    })) << QDir(copies).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ').toStdString();

    // A file the caller may not read is refused by parcelwick-send, naming it and why.
    const QString secret = m_dir.filePath(u"secret.txt"_s);
    ASSERT_TRUE(writeFile(secret, "root's"));
    ::chmod(secret.toLocal8Bit().constData(), 0600);
    QProcessEnvironment english = callerEnv;
    english.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    english.remove(u"LANGUAGE"_s);
    const ProgramResult unreadable = runProgram(
        setpriv,
        asUser(*caller, send, {u"--system"_s, u"mail"_s, u"ann@example.org"_s, u"S"_s, u"B"_s, u"--attach"_s, secret}),
        english);
    EXPECT_EQ(unreadable.exitCode, 2);
    EXPECT_TRUE(unreadable.standardError.contains(secret + u" cannot be read: Permission denied"_s))
        << unreadable.standardError.toStdString();

    // Paths: a user is refused them; root, who may, is refused every one that leads into the
    // service's folder (also through a link or ".."), /proc or /sys.
    const ProgramResult byPath =
        runProgram(setpriv,
                   asUser(*caller, QStandardPaths::findExecutable(u"dbus-send"_s),
                          {u"--system"_s, u"--print-reply"_s, u"--dest=Parcelwick.MessageSender"_s, u"/MessageSender"_s,
                           u"Parcelwick.IMessageQueue.QueueMail"_s, u"string:ann@example.org"_s, u"string:S"_s,
                           u"string:B"_s, u"array:string:"_s + report}),
                   callerEnv);
    EXPECT_NE(byPath.exitCode, 0);
    EXPECT_TRUE(byPath.standardError.contains(u"only root and the group"_s)) << byPath.standardError.toStdString();
    const QString settings = data + u"/parcelwick.ini"_s;
    const QString link = m_dir.filePath(u"harmless.txt"_s);
    ASSERT_TRUE(QFile::link(settings, link));
    struct Refused {
        QString member;
        QVariantList arguments;
    };
    const Refused refusedPaths[] = {
        {u"QueueMail"_s, {u"a@example.org"_s, u"S"_s, u"B"_s, QStringList{report, settings}}},
        {u"QueueMailVia"_s, {u"default"_s, u"a@example.org"_s, u"S"_s, u"B"_s, QStringList{link}}},
        {u"QueueMail"_s, {u"a@example.org"_s, u"S"_s, u"B"_s, QStringList{data + u"/../data/PWTable.dat"_s}}},
        {u"QueueMail"_s, {u"a@example.org"_s, u"S"_s, u"B"_s, QStringList{u"/proc/self/environ"_s}}},
    };
    for (const Refused &call : refusedPaths) {
        QDBusMessage message = QDBusMessage::createMethodCall(Automation::ServiceName, Automation::ObjectPath,
                                                              Automation::QueueInterfaceName, call.member);
        message.setArguments(call.arguments);
        const QDBusMessage answer = root.call(message, QDBus::Block, ProcessWaitMs);
        EXPECT_EQ(answer.errorName(), u"org.freedesktop.DBus.Error.AccessDenied"_s)
            << answer.errorMessage().toStdString();
        EXPECT_TRUE(answer.errorMessage().contains(u"attaches no file from its data folder"_s))
            << answer.errorMessage().toStdString();
    }
    QDBusMessage putExt = QDBusMessage::createMethodCall(Automation::ServiceName, Automation::ObjectPath,
                                                         Automation::InterfaceName, u"PutExtMail"_s);
    putExt << u"a@example.org"_s << u"S"_s << u"B"_s << QString(u"/tmp/../sys/kernel/notes;"_s + report);
    EXPECT_EQ(root.call(putExt, QDBus::Block, ProcessWaitMs).errorName(), u"org.freedesktop.DBus.Error.AccessDenied"_s);
    // Nothing of it was stored.
    QDBusMessage list = QDBusMessage::createMethodCall(Automation::ServiceName, Automation::ObjectPath,
                                                       Automation::QueueInterfaceName, u"ListQueue"_s);
    const QDBusMessage listed = root.call(list, QDBus::Block, ProcessWaitMs);
    ASSERT_EQ(listed.type(), QDBusMessage::ReplyMessage) << listed.errorMessage().toStdString();
    EXPECT_EQ(listed.signature(), u"a(xissi)"_s);
    const QDBusArgument rows = qvariant_cast<QDBusArgument>(listed.arguments().value(0));
    rows.beginArray();
    EXPECT_TRUE(rows.atEnd());
    rows.endArray();

    // Root may read every file, but the send opens it as the service's user, who cannot read the
    // caller's: refused at the call, not at the first attempt.
    QDBusMessage servicesRights = QDBusMessage::createMethodCall(Automation::ServiceName, Automation::ObjectPath,
                                                                 Automation::QueueInterfaceName, u"QueueMail"_s);
    servicesRights.setArguments({u"a@example.org"_s, u"S"_s, u"B"_s, QStringList{report}});
    const QDBusMessage notForTheService = root.call(servicesRights, QDBus::Block, 20000);
    EXPECT_EQ(notForTheService.errorName(), u"Parcelwick.Error.Failed"_s);
    EXPECT_TRUE(notForTheService.errorMessage().contains(u"hand the file over open instead"_s))
        << notForTheService.errorMessage().toStdString();

    // An admin who is not root is checked with their own rights, which the service cannot take:
    // a folder they may not enter tells them nothing of what it holds, there or not.
    const group *callersGroup = ::getgrgid(caller->gid);
    ASSERT_NE(callersGroup, nullptr);
    {
        IniFile ini(settings);
        ini.writeString(u"System"_s, u"AdminGroup"_s, QString::fromLocal8Bit(callersGroup->gr_name));
        ini.save();
    }
    ASSERT_EQ(::chown(settings.toLocal8Bit().constData(), service->uid, service->gid), 0);
    ::kill(static_cast<pid_t>(server.processId()), SIGHUP);
    ASSERT_TRUE(waitFor([&] { return server.errors.contains(u"settings reloaded"_s); }, 20000))
        << server.errors.toStdString();
    const QString closed = m_dir.filePath(u"closed"_s);
    ASSERT_TRUE(QDir().mkdir(closed) && writeFile(closed + u"/inside.txt"_s, "root's"));
    ::chmod(closed.toLocal8Bit().constData(), 0700);
    const QString denied = QString::fromLocal8Bit(std::strerror(EACCES));
    for (const QString &path : QStringList{secret, closed + u"/inside.txt"_s, closed + u"/absent.txt"_s}) {
        const ProgramResult asAdmin =
            runProgram(setpriv,
                       asUser(*caller, QStandardPaths::findExecutable(u"dbus-send"_s),
                              {u"--system"_s, u"--print-reply"_s, u"--dest=Parcelwick.MessageSender"_s,
                               u"/MessageSender"_s, u"Parcelwick.IMessageQueue.QueueMail"_s,
                               u"string:ann@example.org"_s, u"string:S"_s, u"string:B"_s, u"array:string:"_s + path}),
                       callerEnv);
        EXPECT_NE(asAdmin.exitCode, 0);
        EXPECT_TRUE(asAdmin.standardError.contains(u"Parcelwick.Error.Failed"_s) &&
                    asAdmin.standardError.contains(u"cannot be attached: %1; nothing was stored"_s.arg(denied)))
            << path.toStdString() << ": " << asAdmin.standardError.toStdString();
    }
    EXPECT_TRUE(storedRows(data).empty());

    QDBusConnection::disconnectFromBus(u"system-files"_s);
    server.terminate();
    EXPECT_TRUE(waitFor([&] { return server.state() == QProcess::NotRunning; })) << server.errors.toStdString();
}
