#include "config/IniFile.h"
#include "config/MailConfig.h"

#include "support/PrivateBus.h"
#include "support/ProgramRun.h"
#include "support/ServerStart.h"
#include "support/SmtpSink.h"
#include "support/TestAccount.h"
#include "support/Wait.h"

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace parcelwick::config;

using namespace Qt::StringLiterals;

// Where the program's notices are seen: a desktop's notification service when it has no
// notification area, and the journal with each line's priority when run by systemd.

namespace {
QString sendTool()
{
    return programPath(u"parcelwick-send"_s);
}

// A stand-in of the desktop's notification service: keeps each Notify call and answers with
// its number.
class NotificationService : public QDBusVirtualObject {
public:
    struct Notice {
        QString summary;
        QString body;
        QStringList actions;
        uchar urgency = 1;
    };
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() != u"Notify"_s || message.signature() != u"susssasa{sv}i"_s)
            return false;
        const QVariantList a = message.arguments();
        const QVariantMap hints = qdbus_cast<QVariantMap>(a[6]);
        notices.append(
            {a[3].toString(), a[4].toString(), a[5].toStringList(), hints.value(u"urgency"_s).value<uchar>()});
        connection.send(message.createReply(QVariant(uint(notices.size()))));
        return true;
    }
    QString introspect(const QString &) const override { return {}; }

    QList<Notice> notices;
};
} // namespace

// Qt's offscreen screen has no notification area, as GNOME has none: what a tray would show,
// and a held message, go to the notification service, each with an action that opens the window.
TEST(Notices, WithoutATrayTheyGoToTheNotificationService)
{
    QTemporaryDir dir;
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    NotificationService service;
    QDBusConnection desktop = bus.connect(u"desktop"_s);
    ASSERT_TRUE(desktop.registerVirtualObject(u"/org/freedesktop/Notifications"_s, &service));
    ASSERT_TRUE(desktop.registerService(u"org.freedesktop.Notifications"_s));

    SmtpSink sink;
    sink.refusedRecipients = {"<gone@example.com>"};
    configureTestAccount(dir.path(), u"127.0.0.1"_s, sink.serverPort());
    chooseChannels(dir.path(), mailSMTP, smsNONE);
    IniFile ini(settingsFilePath(dir.path()));
    ini.writeInteger(u"MainTimer", u"TimerInterval", 500);
    ini.writeInteger(u"MainTimer", u"HoldAfterPermanent", 1);
    ini.save();

    QProcessEnvironment env = bus.environment();
    env.remove(u"PARCELWICK_HEADLESS"_s);
    env.insert(u"DISPLAY"_s, u":99"_s);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"PARCELWICK_HOME"_s, dir.path());
    QProcess server;
    ASSERT_TRUE(startParcelwick(server, env, bus)) << server.readAllStandardError().toStdString();

    const ProgramResult sent =
        runProgram(sendTool(), {u"mail"_s, u"gone@example.com"_s, u"Report"_s, u"<p>x</p>"_s}, env);
    ASSERT_EQ(sent.exitCode, 0) << sent.standardError.toStdString();
    const auto heldNotice = [&] {
        return std::any_of(service.notices.begin(), service.notices.end(),
                           [](const auto &n) { return n.body.contains(u"is held"_s); });
    };
    ASSERT_TRUE(waitFor(heldNotice)) << server.readAllStandardError().toStdString();

    const auto acceptedNotice = std::find_if(service.notices.begin(), service.notices.end(), [](const auto &n) {
        return n.body.contains(u"Przyjęto wiadomość do wysyłki dla:\ngone@example.com"_s);
    });
    ASSERT_NE(acceptedNotice, service.notices.end());
    const NotificationService::Notice &accepted = *acceptedNotice;
    EXPECT_EQ(accepted.summary, u"Parcelwick II"_s);
    EXPECT_EQ(accepted.actions.value(0), u"default"_s);
    EXPECT_EQ(accepted.urgency, 1);
    const auto held = std::find_if(service.notices.begin(), service.notices.end(),
                                   [](const auto &n) { return n.body.contains(u"is held"_s); });
    EXPECT_TRUE(held->body.contains(u"550 5.1.1"_s)) << held->body.toStdString();
    EXPECT_EQ(held->urgency, 2);

    // The user picks the notice: the program takes it (and shows its window) and runs on.
    QDBusMessage invoked = QDBusMessage::createSignal(u"/org/freedesktop/Notifications"_s,
                                                      u"org.freedesktop.Notifications"_s, u"ActionInvoked"_s);
    invoked << uint(1) << u"default"_s;
    desktop.send(invoked);
    QThread::msleep(300);
    EXPECT_EQ(server.state(), QProcess::Running);
    server.kill();
    server.waitForFinished(ProcessWaitMs);
}

// systemd hands a unit a stream socket as standard error and names it in JOURNAL_STREAM: then
// each line starts with its syslog priority; anywhere else the lines are as they are.
TEST(Notices, InTheJournalEachLineCarriesItsPriority)
{
    QTemporaryDir dir;
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    // Nothing listens on the SMTP port: the attempt fails, an error line.
    configureTestAccount(dir.path(), u"127.0.0.1"_s, 1);
    chooseChannels(dir.path(), mailSMTP, smsNONE);
    IniFile ini(settingsFilePath(dir.path()));
    ini.writeInteger(u"MainTimer", u"TimerInterval", 300);
    ini.save();

    for (const bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "journal" : "elsewhere");
        int sockets[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
        struct stat status {};
        ASSERT_EQ(::fstat(sockets[1], &status), 0);
        QProcessEnvironment env = bus.environment();
        env.insert(u"PARCELWICK_HOME"_s, dir.path());
        env.insert(u"PARCELWICK_HEADLESS"_s, u"1"_s);
        if (journal)
            env.insert(u"JOURNAL_STREAM"_s, u"%1:%2"_s.arg(qulonglong(status.st_dev)).arg(qulonglong(status.st_ino)));
        QProcess server;
        const int stream = sockets[1];
        server.setChildProcessModifier([stream] { ::dup2(stream, STDERR_FILENO); });
        ASSERT_TRUE(startParcelwick(server, env, bus));
        ::close(sockets[1]);
        const ProgramResult sent =
            runProgram(sendTool(), {u"mail"_s, u"ann@example.com"_s, u"Report"_s, u"<p>x</p>"_s}, env);
        ASSERT_EQ(sent.exitCode, 0) << sent.standardError.toStdString();

        QByteArray lines;
        const auto read = [&] {
            char buffer[4096];
            const ssize_t got = ::recv(sockets[0], buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0)
                lines.append(buffer, got);
            return lines.contains(" ERR: ");
        };
        EXPECT_TRUE(waitFor(read)) << lines.toStdString();
        server.kill();
        server.waitForFinished(ProcessWaitMs);
        ::close(sockets[0]);

        const QByteArray start = "Parcelwick II: Parcelwick uruchomiony\n";
        const QByteArray prefix = journal ? "<6>" : "";
        EXPECT_TRUE(lines.contains(QByteArray("\n" + prefix + start)) || lines.startsWith(QByteArray(prefix + start)))
            << lines.toStdString();
        const qsizetype error = lines.indexOf(" ERR: ");
        const qsizetype lineStart = lines.lastIndexOf('\n', error) + 1;
        EXPECT_EQ(lines.mid(lineStart, 3) == "<3>", journal) << lines.toStdString();
        EXPECT_EQ(lines.contains("\n<"), journal) << lines.toStdString();
    }
}
