/*
 * Runs a ServerHost inside the test process on a private D-Bus bus and checks when it ends, when
 * it asks the user first and which permissions its files get. The fixture sets PARCELWICK_HOME to
 * a temporary folder before a test builds its host. Because run() blocks until the host ends, each
 * test queues its first step on a zero-length timer beforehand, and some chain further steps to
 * the reply of a D-Bus call. What the callbacks gather is checked once run() has returned.
 */
#include "app/ServerHost.h"
#include "automation/Identifiers.h"
#include "core/DurableFile.h"
#include "queue/QueueStore.h"

#include "support/Files.h"
#include "support/LogFile.h"
#include "support/PrivateBus.h"
#include "support/ScriptedPrompter.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <unistd.h>

using namespace parcelwick::app;
using namespace parcelwick::automation;
using namespace parcelwick::core;
using namespace parcelwick::queue;

using namespace Qt::StringLiterals;

namespace {
// Every regular file the program flushes, by name, with its mode at that moment: temporary files
// are renamed or gone before a test could look at them. Flushes come from worker threads too.
std::mutex flushedMutex;
// Keyed by bare file name, and insert replaces, so an entry holds the mode at the latest flush of
// that name.
QMap<QString, int> flushedModes;

// Replaces the sync call of DurableFile. It gets only a descriptor, so it finds the name through
// the link in /proc/self/fd, and it returns the result of the real fsync so that callers still see
// failures.
int recordingSync(int fd)
{
    struct stat st = {};
    char target[4096];
    const ssize_t length =
        ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), target, sizeof target);
    // S_ISREG leaves out directories, whose 0700 would fail the check for 0600. readlink adds no
    // terminating zero, so the name is cut by length, which is -1 on failure.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && length > 0) {
        const std::lock_guard lock(flushedMutex);
        // The mask drops the file type bits: 0100600 is stored as 0600.
        flushedModes.insert(QFileInfo(QFile::decodeName(QByteArray(target, length))).fileName(),
                            static_cast<int>(st.st_mode & 07777));
    }
    return ::fsync(fd);
}
} // namespace

class ServerHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning());
        qputenv("PARCELWICK_HOME", QFile::encodeName(dir.path()));
        // A hung test ends with a distinct exit code instead of waiting for the ctest time-out.
        watchdog.setSingleShot(true);
        // The timer fires only while an event loop is running, so it covers host.run() but not
        // code that blocks the thread.
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(3); });
        watchdog.start(ProcessWaitMs);
    }
    void TearDown() override { qunsetenv("PARCELWICK_HOME"); }

    QTemporaryDir dir;
    PrivateBus bus;
    ScriptedPrompter prompter;
    QTimer watchdog;
};

namespace {
// A PutSMS sent without waiting; the watcher belongs to owner.
QDBusPendingCallWatcher *putSms(const QDBusConnection &client, QObject *owner)
{
    QDBusMessage call = QDBusMessage::createMethodCall(Automation::ServiceName, Automation::ObjectPath,
                                                       Automation::InterfaceName, u"PutSMS"_s);
    call << u"600100200"_s << u"text"_s;
    // An error reply or the time-out also emits finished, so steps chained to the watcher go on in
    // either case.
    return new QDBusPendingCallWatcher(QDBusConnection(client).asyncCall(call, ProcessWaitMs), owner);
}
} // namespace

TEST_F(ServerHostTest, EndsWithoutAskingWhenNoClientHoldsTheObject)
{
    ServerHost host(false, false, prompter, bus.connect(u"server"_s));
    QTimer::singleShot(0, &host, &ServerHost::requestUserEnd);
    EXPECT_EQ(host.run(), 0);
    EXPECT_EQ(prompter.asked, 0);
}

TEST_F(ServerHostTest, AsksBeforeEndingWhileAClientHoldsTheObject)
{
    ServerHost host(false, false, prompter, bus.connect(u"server"_s));
    QDBusConnection client = bus.connect(u"client"_s);
    bool stillRunningAfterNo = false;
    QTimer::singleShot(0, &host, [&] {
        auto *watcher = putSms(client, &host);
        // Waiting for the reply gives the server time to handle the client's call before the end
        // is requested.
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &host, [&] {
            prompter.answer = false;
            host.requestUserEnd();
            // Still serving: the next round of the event loop runs this.
            QTimer::singleShot(0, &host, [&] {
                // Reached only if the first answer, No, left the host running. The second request
                // is answered Yes, which brings asked to 2 and lets run() return 0.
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

TEST_F(ServerHostTest, TheDataFolderAndEveryFileARunMakesInItAreTheUsersAlone)
{
    // Neither folder exists yet, so the run has to create the data folder itself, and its mode can
    // be checked.
    const QString data = dir.filePath(u"new/data"_s);
    qputenv("PARCELWICK_HOME", QFile::encodeName(data));
    flushedModes.clear();
    DurableFile::setSyncForTests(recordingSync);
    // Declared before the host, so it is undone after the host is destroyed, and also when an
    // ASSERT returns early.
    const auto restoreSync = qScopeGuard([] { DurableFile::setSyncForTests(nullptr); });

    ServerHost host(false, false, prompter, bus.connect(u"server"_s));
    QDBusConnection client = bus.connect(u"client"_s);
    QMap<QString, int> whileRunning;
    QTimer::singleShot(0, &host, [&] {
        auto *watcher = putSms(client, &host);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &host, [&] {
            for (const QString &name :
                 {u"parcelwick.ini"_s, u"parcelwick.sqlite"_s, u"PWTable.journal"_s, u"parcelwick.lock"_s})
                whileRunning.insert(name, fileMode(data + u'/' + name));
            host.requestEnd();
        });
    });
    ASSERT_EQ(host.run(), 0);
    // The queue file, which a fold writes (in the background once the journal has grown).
    {
        // The recording hook is still installed, so the temporary file of the fold is captured
        // too. Loading first means the fold writes what the run left.
        QueueStore store(data);
        QueueTable table;
        store.load(table);
        store.fold(table);
    }

    EXPECT_EQ(fileMode(data), 0700);
    // Without this count, a callback that never ran would leave the map empty and the loop below
    // would pass without checking a file.
    ASSERT_EQ(whileRunning.size(), 4);
    for (const QString &name : whileRunning.keys())
        EXPECT_EQ(whileRunning.value(name), 0600) << name.toStdString();
    for (const QString &name : {u"parcelwick.ini"_s, u"parcelwick.sqlite"_s, u"PWTable.dat"_s})
        EXPECT_EQ(fileMode(data + u'/' + name), 0600) << name.toStdString();
    // The temporary files of the settings and the queue, and the queue's journal, from their first
    // flush on.
    const QMap<QString, int> seen = [] {
        const std::lock_guard lock(flushedMutex);
        return flushedModes;
    }();
    QStringList flushed;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        flushed << it.key();
        EXPECT_EQ(it.value(), 0600) << it.key().toStdString();
    }
    // Temporary names are matched by their fixed beginning. This also proves that these files were
    // flushed at all, which the loop above cannot show.
    for (const QString &prefix : {u".parcelwick.ini."_s, u".PWTable.dat."_s, u"PWTable.journal"_s})
        EXPECT_TRUE(
            std::any_of(flushed.cbegin(), flushed.cend(), [&](const QString &f) { return f.startsWith(prefix); }))
            << prefix.toStdString() << " in " << flushed.join(u' ').toStdString();

    // SQLite makes the log's journal with the log's own mode.
    LogFile log(data + u"/parcelwick.sqlite"_s);
    ASSERT_TRUE(log.database().transaction());
    // Opening the transaction writes nothing; this first change creates the journal, so its mode
    // is read before the rollback.
    QSqlQuery(log.database()).exec(u"CREATE TABLE probe (x)"_s);
    EXPECT_EQ(fileMode(data + u"/parcelwick.sqlite-journal"_s), 0600);
    log.database().rollback();
}

TEST_F(ServerHostTest, ASettingsFileThatOthersCanReadIsNarrowedAtStartWhenItHoldsAPassword)
{
    const QString settings = dir.filePath(u"parcelwick.ini"_s);
    ASSERT_TRUE(writeFile(settings, "[SMTP]\nSMTPPass=plain secret\n"));
    // This is mode 0644, set before the host is built because the narrowing happens at start.
    ASSERT_TRUE(
        QFile::setPermissions(settings, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));

    ServerHost host(false, false, prompter, bus.connect(u"server"_s));
    QTimer::singleShot(0, &host, &ServerHost::requestEnd);
    ASSERT_EQ(host.run(), 0);
    EXPECT_EQ(fileMode(settings), 0600);
    // The filter ignores unrelated messages, and comparing with a list of one requires the notice
    // to appear exactly once.
    EXPECT_EQ(prompter.informed.filter(u"could be read by other users"_s),
              QStringList{u"Parcelwick: "_s + settings +
                          u" could be read by other users while it holds a password; it is now readable by its "
                          "owner only (0600)"_s});
}
