#include "app/ServerHost.h"
#include "automation/Identifiers.h"

#include "support/PrivateBus.h"
#include "support/ScriptedPrompter.h"

#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

class ServerHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning());
        qputenv("PARCELWICK_HOME", QFile::encodeName(dir.path()));
        // A hung test ends with a distinct exit code instead of waiting for the ctest time-out.
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(3); });
        watchdog.start(20000);
    }
    void TearDown() override { qunsetenv("PARCELWICK_HOME"); }

    QTemporaryDir dir;
    PrivateBus bus;
    ScriptedPrompter prompter;
    QTimer watchdog;
};

TEST_F(ServerHostTest, EndsWithoutAskingWhenNoClientHoldsTheObject)
{
    ServerHost host(false, false, prompter, bus.connect(u"server"_s));
    QTimer::singleShot(0, &host, &ServerHost::requestUserEnd);
    EXPECT_EQ(host.run(), 0);
    EXPECT_EQ(prompter.asked, 0);
    EXPECT_TRUE(QFile::exists(dir.filePath(u"PWTable.dat"_s)));
}

TEST_F(ServerHostTest, AsksBeforeEndingWhileAClientHoldsTheObject)
{
    ServerHost host(false, false, prompter, bus.connect(u"server"_s));
    QDBusConnection client = bus.connect(u"client"_s);
    bool stillRunningAfterNo = false;
    QTimer::singleShot(0, &host, [&] {
        QDBusMessage call = QDBusMessage::createMethodCall(Automation::ServiceName, Automation::ObjectPath,
                                                           Automation::InterfaceName, u"PutSMS"_s);
        call << u"600100200"_s << u"text"_s;
        auto *watcher = new QDBusPendingCallWatcher(client.asyncCall(call, 10000), &host);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &host, [&] {
            prompter.answer = false;
            host.requestUserEnd();
            // Still serving: the next round of the event loop runs this.
            QTimer::singleShot(0, &host, [&] {
                stillRunningAfterNo = true;
                prompter.answer = true;
                host.requestUserEnd();
            });
        });
    });
    EXPECT_EQ(host.run(), 0);
    EXPECT_TRUE(stillRunningAfterNo);
    EXPECT_EQ(prompter.asked, 2);
    EXPECT_EQ(prompter.lastTitle, u"COM Server Warning"_s);
    EXPECT_EQ(prompter.lastText,
              u"There are still active COM objects in this application.  One or more clients may have references to "
              "these objects, so manually closing this application may cause those client application(s) to "
              "fail.\r\n\r\nAre you sure you want to close this application?"_s);
}
