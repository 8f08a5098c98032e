/*
 * Runs real parcelwick processes on a private D-Bus session and judges them from outside: by
 * replies, exit codes, standard error, the owner of the bus name and the rows left in the data
 * folder. The fixture gives each test its own directory and bus, and an environment that points
 * the program at both. A server counts as ready only once the bus name is owned, so tests wait for
 * that before they call it. The stored rows are read after the process has ended, which makes them
 * the state the next start would find.
 */
#include "automation/Identifiers.h"
#include "config/IniFile.h"
#include "startup/Registration.h"

#include "support/Files.h"
#include "support/PrivateBus.h"
#include "support/ProgramRun.h"
#include "support/StoredQueue.h"
#include "support/Wait.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tuple>

using namespace parcelwick::automation;
using namespace parcelwick::config;
using namespace parcelwick::startup;
using namespace parcelwick::core;
using namespace parcelwick::queue;

using namespace Qt::StringLiterals;

namespace {
// An activated server is not a QProcess of the test, so there is nothing to wait on; its /proc
// entry disappears once the process has ended and its parent has collected it.
bool processGone(qint64 pid)
{
    return !QFile::exists(u"/proc/%1"_s.arg(pid));
}
} // namespace

// Real parcelwick processes on a private bus whose activation folder is the per-user one.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(watch.isConnected());
        env = bus.environment();
        // The bus was given this directory with /dbus-1/services appended, so a per-user
        // registration made with this environment lands where the bus looks for activatable
        // services.
        env.insert(u"XDG_DATA_HOME"_s, user);
        env.insert(u"PARCELWICK_HOME"_s, data);
    }
    void TearDown() override
    {
        // Runs after a failed ASSERT as well, when a server may still be alive. It is killed and
        // waited for here, before the members are destroyed and its bus and data folder go with
        // them.
        for (QProcess *p : std::as_const(servers)) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(ProcessWaitMs);
            }
            delete p;
        }
    }

    // Returns before the program is ready: callers wait for nameOwned() before relying on it. The
    // fixture keeps ownership and deletes the process in TearDown, so a test must not delete it.
    QProcess *startServer(const QProcessEnvironment &environment)
    {
        auto *process = new QProcess;
        servers << process;
        process->setProcessEnvironment(environment);
        process->start(parcelwickBinary(), {});
        return process;
    }
    // Asks the bus whether the name has an owner, which does not activate the service. The
    // question goes over the watch connection, so it still works after a test has disconnected its
    // client.
    bool nameOwned() { return watch.interface()->isServiceRegistered(Automation::ServiceName).value(); }

    // Sends calls from a client connection without waiting; returns the watchers.
    QList<QDBusPendingCallWatcher *> putMails(QDBusConnection client, const QStringList &subjects, QObject *owner)
    {
        QList<QDBusPendingCallWatcher *> out;
        for (const QString &subject : subjects) {
            QDBusMessage call = QDBusMessage::createMethodCall(Automation::ServiceName, Automation::ObjectPath,
                                                               Automation::InterfaceName, u"PutMail"_s);
            call << u"ann@example.com"_s << subject << u"<p>body</p>"_s;
            // Watchers come back in the order of the subjects, and KillNineLosesNoAcknowledgedCall
            // pairs calls[i] with subjects[i] on that basis. The timeout turns a call that is
            // never answered into a finished one with an error. The owner deletes the watchers, so
            // it has to live as long as they are used.
            out << new QDBusPendingCallWatcher(client.asyncCall(call, ProcessWaitMs), owner);
        }
        return out;
    }

    // The order of these members matters: user and data are built from dir, bus from user and
    // watch from bus. Destruction runs the other way, so the connection and the bus are gone
    // before the directory is removed.
    QTemporaryDir dir;
    const QString user = dir.filePath(u"user"_s);
    const QString data = dir.filePath(u"data"_s);
    PrivateBus bus{user + u"/dbus-1/services"_s};
    QDBusConnection watch = bus.connect(u"watch"_s);
    QProcessEnvironment env;
    QList<QProcess *> servers;
};

TEST_F(EndToEnd, ActivatedByACallAndEndedWhenTheClientLeaves)
{
    // A folder with a blank and a quote in its name exercises the Exec line quoting.
    const QString installed = dir.filePath(u"Parcel wick's/parcelwick"_s);
    // QFile::copy does not create missing folders. It does carry the permissions over, so the copy
    // can be run.
    QDir().mkpath(QFileInfo(installed).absolutePath());
    ASSERT_TRUE(QFile::copy(parcelwickBinary(), installed));
    const ProgramResult reg = runProgram(installed, {u"/regserverperuser"_s}, env);
    ASSERT_EQ(reg.exitCode, 0) << reg.standardError.toStdString();

    QObject owner;
    // No server was started by hand, so this call is what makes the bus launch one from the
    // registration just written.
    auto calls = putMails(bus.connect(u"client"_s), {u"activated"_s}, &owner);
    ASSERT_TRUE(waitFor([&] { return calls[0]->isFinished(); }));
    ASSERT_FALSE(calls[0]->isError()) << calls[0]->error().message().toStdString();
    const qint64 pid = watch.interface()->servicePid(Automation::ServiceName).value();
    ASSERT_GT(pid, 0);
    // The exe link names the binary the process really runs. Equality with the copy shows that the
    // blank and the quote survived the Exec line and that the build's own binary was not started
    // instead.
    EXPECT_EQ(QFileInfo(u"/proc/%1/exe"_s.arg(pid)).canonicalFilePath(), installed);

    bus.disconnect(u"client"_s);
    // Both conditions are needed: the name can be free while the process is still finishing, and
    // the rows below may be read only once it is gone.
    EXPECT_TRUE(waitFor([&] { return !nameOwned() && processGone(pid); }));

    // Ended in order: the next start finds the row.
    const auto rows = storedRows(data);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].temat, "activated");
    EXPECT_EQ(rows[0].adresat, "ann@example.com");
}

// The promise under test goes one way: a call answered without an error must be in the store after
// SIGKILL. A row whose reply never arrived is allowed, so 310 answers and 318 stored rows pass,
// while one answered subject missing from the store fails.
TEST_F(EndToEnd, KillNineLosesNoAcknowledgedCall)
{
    QProcess *server = startServer(env);
    ASSERT_TRUE(waitFor([&] { return nameOwned(); }));

    QObject owner;
    QList<QDBusPendingCallWatcher *> calls;
    QStringList subjects;
    // Four clients send 150 calls each, 600 in all, with subjects such as c2-m17 that occur once,
    // so a subject identifies its call among the stored rows.
    for (int c = 0; c < 4; ++c) {
        QStringList batch;
        for (int i = 0; i < 150; ++i)
            batch << u"c%1-m%2"_s.arg(c).arg(i);
        subjects += batch;
        calls += putMails(bus.connect(u"client%1"_s.arg(c)), batch, &owner);
    }
    const auto acknowledged = [&] {
        return std::count_if(calls.begin(), calls.end(), [](auto *w) { return w->isFinished() && !w->isError(); });
    };
    // Half of the 600 calls are enough to go on, so the kill can land while others are still being
    // worked on.
    ASSERT_TRUE(waitFor([&] { return acknowledged() >= 300; }));
    ::kill(static_cast<pid_t>(server->processId()), SIGKILL);
    ASSERT_TRUE(server->waitForFinished(ProcessWaitMs));
    // Replies sent before the kill may still be on their way; those that arrive now count as
    // acknowledged below. The result is ignored because a call left unfinished is simply not
    // counted.
    waitFor([&] { return std::all_of(calls.begin(), calls.end(), [](auto *w) { return w->isFinished(); }); });

    QSet<QByteArray> stored;
    for (const QueueRow &row : storedRows(data)) {
        // The subjects are unique, so a second row with the same one means that a call was stored
        // or replayed twice.
        EXPECT_FALSE(stored.contains(row.temat)) << "twice: " << row.temat.toStdString();
        stored.insert(row.temat);
    }
    int lost = 0;
    for (int i = 0; i < calls.size(); ++i) {
        if (calls[i]->isFinished() && !calls[i]->isError() && !stored.contains(subjects[i].toUtf8()))
            ++lost;
    }
    EXPECT_EQ(lost, 0);
    // Follows from 300 acknowledged calls with none lost, and keeps the test from passing on an
    // empty store should the comparison above ever match nothing.
    EXPECT_GE(stored.size(), 300);
}

// Calls near the size a message may have, several at once, are stored, and the program goes on
// serving the bus: a bus call and a new message are answered afterwards.
TEST_F(EndToEnd, LargeCallsLeaveTheBusServed)
{
    QProcess *server = startServer(env);
    ASSERT_TRUE(waitFor([&] { return nameOwned(); }));

    QObject owner;
    QList<QDBusPendingCallWatcher *> large;
    for (int c = 0; c < 3; ++c) {
        QDBusMessage call = QDBusMessage::createMethodCall(Automation::ServiceName, Automation::ObjectPath,
                                                           Automation::InterfaceName, u"PutMail"_s);
        // The letters are ASCII and D-Bus carries strings as UTF-8, so each body takes 25,000,000
        // bytes on the wire, about 75 MB for the three together.
        call << u"ann@example.com"_s << u"large %1"_s.arg(c) << QString(25'000'000, QChar(u'a' + c));
        large << new QDBusPendingCallWatcher(bus.connect(u"large%1"_s.arg(c)).asyncCall(call, 120000), &owner);
    }
    // 63.5 MiB through the sendmail door, while the three are on their way.
    QByteArray raw = "From: me@example.com\nTo: bob@example.com\nSubject: raw\n\n";
    const QByteArray line = QByteArray(76, 'r') + '\n';
    // The limit is 66,584,576 bytes and a line has 77 with its newline, so the loop stops below
    // the limit with less than one more line to spare or exactly one.
    while (raw.size() + line.size() < 63 * 1024 * 1024 + 512 * 1024)
        raw += line;
    const ProgramResult door =
        runProgram(programPath(u"parcelwick-sendmail"_s), {u"bob@example.com"_s}, env, raw, 120000);
    EXPECT_EQ(door.exitCode, 0) << door.standardError.toStdString();
    ASSERT_TRUE(waitFor(
        [&] { return std::all_of(large.begin(), large.end(), [](auto *w) { return w->isFinished(); }); }, 120000));
    for (auto *w : std::as_const(large))
        EXPECT_FALSE(w->isError()) << w->error().message().toStdString();

    QDBusConnection client = bus.connect(u"after"_s);
    // Peer.Ping is answered by the D-Bus library inside the process, not by the program's own
    // methods. It shows that the connection survived, while the mail after it shows that the
    // program still takes work.
    const QDBusMessage ping =
        client.call(QDBusMessage::createMethodCall(Automation::ServiceName, Automation::ObjectPath,
                                                   u"org.freedesktop.DBus.Peer"_s, u"Ping"_s),
                    QDBus::Block, ProcessWaitMs);
    EXPECT_EQ(ping.type(), QDBusMessage::ReplyMessage) << ping.errorMessage().toStdString();
    auto after = putMails(client, {u"after"_s}, &owner);
    ASSERT_TRUE(waitFor([&] { return after[0]->isFinished(); }));
    EXPECT_FALSE(after[0]->isError()) << after[0]->error().message().toStdString();

    // And it ends when asked, with all five stored. How long the end takes with a large queue is
    // the benchmark's to measure; on a loaded machine it may take many seconds here.
    ::kill(static_cast<pid_t>(server->processId()), SIGTERM);
    ASSERT_TRUE(server->waitForFinished(120000));
    EXPECT_EQ(server->exitCode(), 0);
    // Three large calls, one raw message through parcelwick-sendmail and the mail sent afterwards.
    EXPECT_EQ(storedRows(data).size(), 5u);
}

TEST_F(EndToEnd, UnreadableQueueFileStopsStartUpAndStaysAsItWas)
{
    QDir().mkpath(data);
    // The row's ID is not a number and neither Rows nor the root element is closed, so the file
    // cannot be read as a queue. The exact bytes are kept to compare with the file after the run.
    const QByteArray garbage = "<ParcelwickQueue version=\"1\" nextId=\"2\"><Rows><Row ID=\"x\"/>";
    QFile file(data + u"/PWTable.dat"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(garbage);
    file.close();

    const ProgramResult result = runProgram(parcelwickBinary(), {}, env);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.standardError.contains(data + u"/PWTable.dat"_s)) << result.standardError.toStdString();
    EXPECT_EQ(readFile(data + u"/PWTable.dat"_s), garbage);
    // Leaving the queue file alone is not enough: a new journal beside it would also change what
    // the next start finds.
    EXPECT_FALSE(QFile::exists(data + u"/PWTable.journal"_s));
    EXPECT_FALSE(nameOwned());
}

TEST_F(EndToEnd, LogDatabaseThatCannotBeOpenedStopsStartUpWritingNothing)
{
    const QString log = data + u"/parcelwick.sqlite"_s;
    const QByteArray notes = "not a database\n";
    // Two ways to fail: a folder in the database's place cannot be opened as a file at all, while
    // a text file opens and SQLite rejects it only when it reads the contents.
    for (const bool folder : {true, false}) {
        // Each case starts from an empty folder, so the listing below shows only what this run
        // left behind.
        QDir(data).removeRecursively();
        QDir().mkpath(data);
        if (folder)
            ASSERT_TRUE(QDir().mkpath(log));
        else
            ASSERT_TRUE(writeFile(log, notes));

        const ProgramResult result = runProgram(parcelwickBinary(), {}, env);
        EXPECT_EQ(result.exitCode, 1) << folder;
        EXPECT_TRUE(result.standardError.contains(u"Cannot open the log database "_s + log))
            << result.standardError.toStdString();
        // Compares the whole listing, so a settings file, queue file or journal written before the
        // database was tried would fail the test.
        EXPECT_EQ(QDir(data).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{u"parcelwick.sqlite"_s});
        if (!folder) {
            EXPECT_EQ(readFile(log), notes);
        }
        EXPECT_FALSE(nameOwned());
    }
}

TEST_F(EndToEnd, SecondProgramLeavesTheFirstAlone)
{
    startServer(env);
    ASSERT_TRUE(waitFor([&] { return nameOwned(); }));

    // Data folder and bus are both taken here, yet the message is about the folder: that conflict
    // is the one reported when both apply. The bus conflict therefore needs a run with a folder of
    // its own.
    const ProgramResult sameFolder = runProgram(parcelwickBinary(), {}, env);
    EXPECT_EQ(sameFolder.exitCode, 1);
    EXPECT_TRUE(sameFolder.standardError.contains(u"already running with the data folder"_s))
        << sameFolder.standardError.toStdString();

    QProcessEnvironment other = env;
    const QString otherData = dir.filePath(u"other"_s);
    other.insert(u"PARCELWICK_HOME"_s, otherData);
    const ProgramResult sameBus = runProgram(parcelwickBinary(), {}, other);
    EXPECT_EQ(sameBus.exitCode, 1);
    EXPECT_TRUE(sameBus.standardError.contains(u"already running on this session bus"_s))
        << sameBus.standardError.toStdString();
    // This folder was free, so nothing but the taken bus name keeps the second program from
    // creating queue files in it.
    EXPECT_FALSE(QFile::exists(otherData + u"/PWTable.dat"_s));
    EXPECT_FALSE(QFile::exists(otherData + u"/PWTable.journal"_s));

    QObject owner;
    auto calls = putMails(bus.connect(u"client"_s), {u"still served"_s}, &owner);
    ASSERT_TRUE(waitFor([&] { return calls[0]->isFinished(); }));
    EXPECT_FALSE(calls[0]->isError());
}

// The end leaves the queue to the journal, which every call was flushed to: the queue file an
// earlier run wrote is not written again, and the next start replays the journal behind it.
TEST_F(EndToEnd, TerminationSavesTheQueueForTheNextStart)
{
    QDir().mkpath(data);
    {
        // Plays the earlier run. The sink is set after load and before append, so the store is
        // told of the new row, and fold leaves it in the queue file. The block closes the store
        // before the server opens the same folder.
        QueueStore store(data);
        QueueTable table;
        store.load(table);
        table.setChangeSink(&store);
        table.append(0, 0, "<p>body</p>", "ann@example.com", "zero", {});
        store.fold(table);
        table.setChangeSink(nullptr);
    }
    // Identifies one particular writing of the file: a replacement by rename changes the inode and
    // a rewrite in place changes the time, even when the contents stay equal. A file that has
    // vanished gives zeros and differs too.
    const auto queueFile = [this] {
        struct stat st = {};
        ::stat(QFile::encodeName(data + u"/PWTable.dat"_s).constData(), &st);
        return std::tuple{st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    };
    const auto written = queueFile();

    QProcess *server = startServer(env);
    ASSERT_TRUE(waitFor([&] { return nameOwned(); }));
    QObject owner;
    auto calls = putMails(bus.connect(u"client"_s), {u"one"_s, u"two"_s, u"three"_s}, &owner);
    // The three calls go in order over one connection, so waiting for the last is enough here; the
    // row count below checks that the other two were taken as well.
    ASSERT_TRUE(waitFor([&] { return calls[2]->isFinished(); }));
    server->terminate();
    ASSERT_TRUE(server->waitForFinished(ProcessWaitMs));
    // A process that dies of the signal itself would report CrashExit, so this shows that SIGTERM
    // is handled and leads to an ordinary end.
    EXPECT_EQ(server->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server->exitCode(), 0);
    EXPECT_EQ(queueFile(), written);
    // The row zero from the queue file and the three calls, which by the check above are not in
    // that file and so come from the journal.
    EXPECT_EQ(storedRows(data).size(), 4u);
    // The settings file of a first run holds every key of the three settings objects.
    const IniFile settings(data + u"/parcelwick.ini"_s);
    // One key is looked up in each of five sections. Only its presence counts, so a key stored
    // with an empty value passes.
    for (const auto &[section, key] : {std::pair{u"MAILCONF", u"SMSChannel"},
                                       {u"SMTP", u"ServerPort"},
                                       {u"Baloons", u"Show"},
                                       {u"PROMOSMS", u"LongSMS"},
                                       {u"SerwerSMS", u"ServerAddress"}})
        EXPECT_TRUE(settings.value(section, key).has_value()) << QStringView(key).toString().toStdString();

    // The next start holds the rows and takes new ones behind them.
    QProcess *next = startServer(env);
    ASSERT_TRUE(waitFor([&] { return nameOwned(); }));
    auto more = putMails(bus.connect(u"client2"_s), {u"four"_s}, &owner);
    ASSERT_TRUE(waitFor([&] { return more[0]->isFinished(); }));
    ::kill(static_cast<pid_t>(next->processId()), SIGINT);
    ASSERT_TRUE(next->waitForFinished(ProcessWaitMs));
    EXPECT_EQ(next->exitCode(), 0);
    EXPECT_EQ(queueFile(), written);
    const auto rows = storedRows(data);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].temat, "zero");
    EXPECT_EQ(rows[1].temat, "one");
    EXPECT_EQ(rows[4].temat, "four");
    // Numbering has to continue behind the replayed rows; starting again from the queue file's own
    // count would give four an id that is already in use.
    EXPECT_LT(rows[3].id, rows[4].id);
}

// A caller's recipient with an escape sequence and an OSC 52 clipboard write is refused at the
// call (it holds control characters); one with a C1 control, which no address rule refuses, is
// queued and the headless notice shows it written out. Neither reaches the terminal.
TEST_F(EndToEnd, WhatACallerWritesReachesTheTerminalAsText)
{
    QProcessEnvironment headless = env;
    headless.insert(u"PARCELWICK_HEADLESS"_s, u"1"_s);
    QProcess *server = startServer(headless);
    ASSERT_TRUE(waitFor([&] { return nameOwned(); }));
    const auto putMail = [&](const QString &recipient) {
        QDBusMessage call = QDBusMessage::createMethodCall(Automation::ServiceName, Automation::ObjectPath,
                                                           Automation::InterfaceName, u"PutMail"_s);
        call << recipient << u"Hostile"_s << u"<p>body</p>"_s;
        return bus.connect(u"client"_s).call(call, QDBus::Block, ProcessWaitMs);
    };
    const QDBusMessage refused = putMail(u"ann\x1b]52;c;ZXZpbA==\a@example.com\x1b[2J"_s);
    EXPECT_EQ(refused.errorName(), u"Parcelwick.Error.Failed"_s);
    EXPECT_FALSE(refused.errorMessage().contains(u'\x1b')) << refused.errorMessage().toStdString();
    // U+009B is the one-character form of ESC [, so a terminal that honours C1 controls would take
    // what follows as a colour change. In UTF-8 it is the byte pair C2 9B, which the last check
    // looks for.
    const QDBusMessage reply = putMail(u"ann@example.com\u009b31m"_s);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    server->terminate();
    ASSERT_TRUE(server->waitForFinished(ProcessWaitMs));
    EXPECT_EQ(server->exitCode(), 0);

    const QByteArray errors = server->readAllStandardError();
    EXPECT_TRUE(errors.contains(": ann@example.com\\u009b31m\n")) << errors.toStdString();
    EXPECT_FALSE(errors.contains('\x1b') || errors.contains('\a') || errors.contains("\xc2\x9b"));
}
