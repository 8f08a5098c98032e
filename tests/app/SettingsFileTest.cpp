#include "automation/Identifiers.h"
#include "config/IniFile.h"
#include "config/MailConfig.h"

#include "support/Files.h"
#include "support/PrivateBus.h"
#include "support/ProgramRun.h"
#include "support/ServerRun.h"
#include "support/SmtpSink.h"
#include "support/TestAccount.h"
#include "support/Wait.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace parcelwick::automation;
using namespace parcelwick::config;
using namespace parcelwick::core;

using namespace Qt::StringLiterals;

// A headless parcelwick whose settings file is replaced by something that is no file: a FIFO (a
// blocking read would hang the program), a folder, a symbolic link that leads nowhere.

namespace {
struct NoFile {
    const char *name;
    std::function<bool(const QString &path, const QString &gone)> make;
    QString reason; // after the path in the report; %1 is where the link leads
};

const NoFile NoFiles[] = {
    {"a FIFO",
     [](const QString &path, const QString &) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
     u"is not a regular file (a FIFO)"_s},
    {"a folder",
     [](const QString &path, const QString &) { return QDir().mkdir(path) && writeFile(path + u"/inside"_s, "kept"); },
     u"is not a regular file (a folder)"_s},
    {"a dangling link", [](const QString &path, const QString &gone) { return QFile::link(gone, path); },
     u"is a symbolic link to %1, which does not exist"_s},
};

// The report of noFile at path.
QString problemOf(const NoFile &noFile, const QString &path, const QString &gone)
{
    const QString reason = noFile.reason.contains(u"%1"_s) ? noFile.reason.arg(gone) : noFile.reason;
    return u"The settings file "_s + path + u' ' + reason;
}

// What stands at path, a link not followed, and what a folder holds: what must stay untouched.
QString whatIsAt(const QString &path)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return u"nothing"_s;
    if (S_ISLNK(st.st_mode))
        return u"a link to "_s + QFileInfo(path).symLinkTarget();
    if (S_ISDIR(st.st_mode))
        return u"a folder holding "_s +
               QDir(path).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).join(u',');
    return u"type "_s + QString::number(st.st_mode & S_IFMT, 8);
}
} // namespace

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(QDir().mkpath(data));
        env = bus.environment();
        env.insert(u"PARCELWICK_HOME"_s, data);
        env.insert(u"PARCELWICK_HEADLESS"_s, u"1"_s);
        server.setProcessEnvironment(env);
    }

    // Started, its settings saved: the last line of the start names the settings file.
    bool start()
    {
        server.start(parcelwickBinary(), {});
        return waitFor([&] { return errors.contains(u"SIGHUP reads "_s) || server.state() == QProcess::NotRunning; }) &&
               nameOwned();
    }
    bool nameOwned() { return watch.interface()->isServiceRegistered(Automation::ServiceName).value(); }
    // A mail queued through the bus: the program answers only once it is on disk.
    ProgramResult queueMail(const QString &subject)
    {
        return runProgram(programPath(u"parcelwick-send"_s),
                          {u"mail"_s, u"ann@example.com"_s, subject, u"<p>Hello</p>"_s}, env);
    }
    // The state of the queued message with this ID, as parcelwick-send tells it.
    QString state(const QString &id)
    {
        const ProgramResult status = runProgram(programPath(u"parcelwick-send"_s), {u"status"_s, id, u"--json"_s}, env);
        const qsizetype at = status.standardOutput.indexOf(u"\"state\":\""_s);
        return at < 0 ? QString() : status.standardOutput.mid(at + 9).section(u'"', 0, 0);
    }
    // SIGTERM, and the program's end.
    bool terminate()
    {
        ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
        // Serving events meanwhile: the SMTP sink lives in this process.
        return waitFor([&] { return server.state() == QProcess::NotRunning; }) &&
               server.exitStatus() == QProcess::NormalExit;
    }

    QTemporaryDir dir;
    const QString data = dir.filePath(u"data"_s);
    const QString settings = data + u"/parcelwick.ini"_s;
    const QString gone = dir.filePath(u"gone.ini"_s);
    PrivateBus bus;
    QDBusConnection watch = bus.connect(u"watch"_s);
    QProcessEnvironment env;
    ServerRun server;
    QString &errors = server.errors;
};

// At SIGHUP the program says what stands there, keeps the settings it runs with (sending goes on
// with them once the file is back, without another SIGHUP), keeps answering, ends at once on
// SIGTERM with exit code 0, and neither replaces nor writes through what it found, at the end
// neither.
TEST_F(SettingsFile, ThatIsNoFileAtSighupLeavesTheSettingsInUse)
{
    for (const NoFile &noFile : NoFiles) {
        SCOPED_TRACE(noFile.name);
        SmtpSink sink;
        configureTestAccount(data, u"127.0.0.1"_s, sink.serverPort());
        chooseChannels(data, mailSMTP, smsNONE);
        {
            IniFile ini(settings);
            ini.writeInteger(u"MainTimer", u"TimerInterval", 300);
            ini.save();
        }
        ASSERT_TRUE(start()) << errors.toStdString();

        const QString kept = dir.filePath(u"kept.ini"_s);
        ASSERT_TRUE(QFile::rename(settings, kept));
        ASSERT_TRUE(noFile.make(settings, gone));
        const QString found = whatIsAt(settings);
        const QString problem = problemOf(noFile, settings, gone);
        ::kill(static_cast<pid_t>(server.processId()), SIGHUP);
        ASSERT_TRUE(waitFor([&] { return errors.contains(problem + u": the settings in use are kept"_s); }))
            << errors.toStdString();
        EXPECT_FALSE(errors.contains(u"settings reloaded"_s)) << errors.toStdString();

        const ProgramResult queued = queueMail(u"Kept"_s);
        EXPECT_EQ(queued.exitCode, 0) << queued.standardError.toStdString();
        EXPECT_EQ(errors.count(problem), 1) << errors.toStdString(); // the send cycle did not repeat it
        // The account and the mail channel read before are still the program's: put back, the
        // file lets the mail go.
        if (QFileInfo(settings).isDir())
            ASSERT_TRUE(QDir(settings).removeRecursively());
        else
            ASSERT_TRUE(QFile::remove(settings));
        ASSERT_TRUE(QFile::rename(kept, settings));
        // Delivered and out of the queue: the settings its sender read are saved by then.
        const QString id = queued.standardOutput.trimmed();
        EXPECT_TRUE(waitFor([&] { return state(id) == u"delivered"_s; })) << errors.toStdString();
        EXPECT_EQ(sink.received.size(), 1);

        // In its place again at the end: the last save leaves it alone too.
        ASSERT_TRUE(QFile::rename(settings, kept));
        ASSERT_TRUE(noFile.make(settings, gone));
        ASSERT_TRUE(terminate()) << errors.toStdString();
        EXPECT_EQ(server.exitCode(), 0) << errors.toStdString();
        EXPECT_EQ(whatIsAt(settings), found);
        EXPECT_FALSE(QFileInfo::exists(gone));
        // Told again once, as it came back after it had been put right.
        EXPECT_EQ(errors.count(problem), 2) << errors.toStdString();

        if (QFileInfo(settings).isDir())
            ASSERT_TRUE(QDir(settings).removeRecursively());
        else
            ASSERT_TRUE(QFile::remove(settings));
        ASSERT_TRUE(QFile::remove(kept));
        errors.clear();
    }
}

// Found at start, it is said, and the program runs with the default settings: it takes messages
// (to send them once the file is put right and SIGHUP has read it) and writes nothing there.
TEST_F(SettingsFile, ThatIsNoFileAtStartLeavesTheDefaultsInUse)
{
    for (const NoFile &noFile : NoFiles) {
        SCOPED_TRACE(noFile.name);
        ASSERT_TRUE(noFile.make(settings, gone));
        const QString found = whatIsAt(settings);
        ASSERT_TRUE(start()) << errors.toStdString();
        const QString problem = problemOf(noFile, settings, gone);
        EXPECT_TRUE(errors.contains(problem + u": Parcelwick runs with the default settings"_s))
            << errors.toStdString();

        const ProgramResult queued = queueMail(u"Waits"_s);
        EXPECT_EQ(queued.exitCode, 0) << queued.standardError.toStdString();
        ASSERT_TRUE(terminate()) << errors.toStdString();
        EXPECT_EQ(server.exitCode(), 0) << errors.toStdString();
        EXPECT_EQ(whatIsAt(settings), found);
        EXPECT_FALSE(QFileInfo::exists(gone));
        EXPECT_EQ(errors.count(problem), 1) << errors.toStdString();

        if (QFileInfo(settings).isDir())
            ASSERT_TRUE(QDir(settings).removeRecursively());
        else
            ASSERT_TRUE(QFile::remove(settings));
        errors.clear();
    }
}
