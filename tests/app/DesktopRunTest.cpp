#include "automation/Identifiers.h"
#include "config/IniFile.h"
#include "config/MailConfig.h"
#include "config/PromoSMSConfig.h"

#include "support/HttpTestServer.h"
#include "support/PrivateBus.h"
#include "support/ProgramRun.h"
#include "support/StoredQueue.h"
#include "support/Wait.h"

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <gtest/gtest.h>

using namespace parcelwick::automation;
using namespace parcelwick::config;
using namespace parcelwick::core;

using namespace Qt::StringLiterals;

// The real program with a desktop (Qt's offscreen screen, which has no notification area, so
// the window shows at start) on a private bus: modal boxes never swallow a request to end, and
// a second start shows the running program's window.
class DesktopRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning());
        env = desktopEnvironment();
        for (QProcess *p : {&first, &second}) {
            p->setProcessEnvironment(env);
            QObject::connect(p, &QProcess::readyReadStandardError, [this, p] {
                (p == &first ? firstErrors : secondErrors) += QString::fromUtf8(p->readAllStandardError());
            });
        }
    }
    void TearDown() override
    {
        for (QProcess *p : {&first, &second}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(ProcessWaitMs);
            }
        }
    }
    QProcessEnvironment desktopEnvironment() const
    {
        QProcessEnvironment e = bus.environment();
        e.remove(u"PARCELWICK_HEADLESS"_s);
        e.insert(u"DISPLAY"_s, u":99"_s);
        e.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        e.insert(u"PARCELWICK_HOME"_s, dir.path());
        return e;
    }
    bool nameOwned() { return watch.interface()->isServiceRegistered(Automation::ServiceName).value(); }
    bool started(QProcess &p, const QStringList &arguments = {})
    {
        p.start(parcelwickBinary(), arguments);
        return waitFor([&] { return nameOwned() || p.state() == QProcess::NotRunning; }) && nameOwned();
    }
    // Ends with exit code 0 within a few seconds of the signal, the queue saved.
    void expectEndsInOrder(QProcess &p, int signal)
    {
        ::kill(static_cast<pid_t>(p.processId()), signal);
        ASSERT_TRUE(waitFor([&] { return p.state() == QProcess::NotRunning; }))
            << "still running: " << firstErrors.toStdString();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << firstErrors.toStdString();
    }

    QTemporaryDir dir;
    PrivateBus bus;
    QDBusConnection watch = bus.connect(u"watch"_s);
    QProcessEnvironment env;
    QProcess first;
    QProcess second;
    QString firstErrors;
    QString secondErrors;
};

TEST_F(DesktopRun, AnEndRequestWhileTheStartUpBoxIsOpenEndsTheProgram)
{
    // Nothing configured: the information box opens at start and waits for a click.
    ASSERT_TRUE(started(first)) << firstErrors.toStdString();
    expectEndsInOrder(first, SIGTERM);
}

TEST_F(DesktopRun, AnAutomationRunEndsAfterItsLastClientWhileTheStartUpBoxIsOpen)
{
    ASSERT_TRUE(started(first, {u"/automation"_s})) << firstErrors.toStdString();
    {
        QDBusConnection client = bus.connect(u"client"_s);
        QDBusMessage call = QDBusMessage::createMethodCall(Automation::ServiceName, Automation::ObjectPath,
                                                           Automation::InterfaceName, u"PutSMS"_s);
        call << u"600100200"_s << u"text"_s;
        ASSERT_EQ(client.call(call, QDBus::Block, ProcessWaitMs).type(), QDBusMessage::ReplyMessage);
        bus.disconnect(u"client"_s);
    }
    ASSERT_TRUE(waitFor([&] { return first.state() == QProcess::NotRunning; })) << firstErrors.toStdString();
    EXPECT_EQ(first.exitCode(), 0);
    ASSERT_EQ(storedRows(dir.path()).size(), 1u);
}

TEST_F(DesktopRun, AnEndRequestWhileAnErrorBoxIsOpenEndsTheProgram)
{
    // A gateway that answers 503: an error no channel handles, shown in a box that waits.
    HttpTestServer gateway;
    gateway.setAnswer(HttpTestServer::json("{}", 503, "Service Unavailable"));
    {
        TMailConfig mail(settingsFilePath(dir.path()));
        mail.setSMSChannel(smsPromo);
        mail.Save();
        TPromoSMSConfig promo(settingsFilePath(dir.path()));
        promo.setRESTServer(gateway.url(u"/promo"_s));
        promo.Save();
        IniFile ini(settingsFilePath(dir.path()));
        ini.writeInteger(u"MainTimer", u"TimerInterval", 200);
        ini.save();
    }
    ASSERT_TRUE(started(first)) << firstErrors.toStdString();
    QDBusConnection client = bus.connect(u"client"_s);
    QDBusMessage call = QDBusMessage::createMethodCall(Automation::ServiceName, Automation::ObjectPath,
                                                       Automation::InterfaceName, u"PutSMS"_s);
    call << u"600100200"_s << u"text"_s;
    ASSERT_EQ(client.call(call, QDBus::Block, ProcessWaitMs).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitFor([&] { return firstErrors.contains(u"HTTP 503"_s); })) << firstErrors.toStdString();
    expectEndsInOrder(first, SIGINT);
    ASSERT_EQ(storedRows(dir.path()).size(), 1u); // paused with the row in place, as with a user
}

TEST_F(DesktopRun, ASecondStartShowsTheRunningWindowOnlyBetweenTwoDesktopPrograms)
{
    ASSERT_TRUE(started(first)) << firstErrors.toStdString();
    const ProgramResult shown = runProgram(parcelwickBinary(), {}, env);
    EXPECT_EQ(shown.exitCode, 0) << shown.standardError.toStdString();
    EXPECT_TRUE(shown.standardError.contains(u"its window is shown"_s)) << shown.standardError.toStdString();

    QProcessEnvironment headless = env;
    headless.insert(u"PARCELWICK_HEADLESS"_s, u"1"_s);
    const ProgramResult refused = runProgram(parcelwickBinary(), {}, headless);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.standardError.contains(u"already running"_s)) << refused.standardError.toStdString();
    expectEndsInOrder(first, SIGTERM);

    // A headless program has no window to show: a desktop start beside it fails as before, in
    // an error box (which nobody here closes).
    first.setProcessEnvironment(headless);
    ASSERT_TRUE(started(first)) << firstErrors.toStdString();
    second.start(parcelwickBinary(), {});
    EXPECT_TRUE(waitFor([&] { return secondErrors.contains(u"Parcelwick is already running"_s); }))
        << secondErrors.toStdString();
    EXPECT_FALSE(second.state() == QProcess::NotRunning && second.exitCode() == 0);
    expectEndsInOrder(first, SIGTERM);
}
