/*
 * Drives a real parcelwick process through a full disk at the worst moment, after the mail server
 * has the message and before the queue can record its removal. The fixture mounts a 2 MB tmpfs as
 * the data folder, and an SMTP sink holds the message while the test fills that disk. The first
 * mail's body is sized to the byte so that the journal can record the start of the attempt but not
 * its end. Removing the filler must then let sending go on without a second delivery.
 */
#include "automation/Identifiers.h"
#include "config/IniFile.h"
#include "config/MailConfig.h"
#include "queue/QueueJournal.h"

#include "support/PrivateBus.h"
#include "support/ProgramRun.h"
#include "support/ServerRun.h"
#include "support/ServerStart.h"
#include "support/SmtpSink.h"
#include "support/StoredQueue.h"
#include "support/TestAccount.h"
#include "support/Wait.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <gtest/gtest.h>

using namespace parcelwick::automation;
using namespace parcelwick::config;
using namespace parcelwick::queue;
using namespace parcelwick::core;

using namespace Qt::StringLiterals;

// The real program with its data folder on a small tmpfs that fills up while a mail is being
// delivered: the mail goes out once, sending waits until the disk takes its removal, and the
// reason is told once. Needs the right to mount (root); skipped otherwise.
class FullDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(QDir().mkpath(data));
        const ProgramResult mounted =
            runProgram(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=2m,mode=0700"_s, u"tmpfs"_s, data}, {});
        // Skipping in SetUp leaves out the test body, but TearDown still runs; m_mounted is still
        // false then, so nothing is unmounted.
        if (mounted.exitCode != 0)
            GTEST_SKIP() << "a small tmpfs cannot be mounted here (mount needs root): "
                         << mounted.standardError.trimmed().toStdString();
        m_mounted = true;
    }
    void TearDown() override
    {
        // The server goes first because it works in the mounted folder. The lazy unmount detaches
        // the folder even if something still holds a file there, so the temporary directory can be
        // removed.
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            server.waitForFinished(ProcessWaitMs);
        }
        if (m_mounted)
            runProgram(u"umount"_s, {u"-l"_s, data}, {});
    }
    // Writes until a block no longer fits; the flush makes QFile hand each block to the system,
    // where the lack of space shows. False means only that the filler could not be opened. The
    // file stays and keeps the disk full until the test removes it.
    bool fill()
    {
        QFile filler(data + u"/filler"_s);
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        return true;
    }
    void putMail(const QString &subject, const QString &body)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(Automation::ServiceName, Automation::ObjectPath,
                                                           Automation::InterfaceName, u"PutMail"_s);
        call << u"ann@example.com"_s << subject << body;
        const QDBusMessage reply = client.call(call, QDBus::Block, ProcessWaitMs);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    QTemporaryDir dir;
    const QString data = dir.filePath(u"data"_s);
    PrivateBus bus;
    QDBusConnection client = bus.connect(u"client"_s);
    SmtpSink sink;
    ServerRun server;
    // An alias into server, so it has to be declared after it.
    QString &errors = server.errors;
    bool m_mounted = false;
};

TEST_F(FullDisk, ADeliveredMailIsSentOnceAndSendingWaitsForTheDisk)
{
    configureTestAccount(data, u"127.0.0.1"_s, sink.serverPort());
    {
        TMailConfig mail(settingsFilePath(data));
        mail.setMailChannel(mailSMTP);
        mail.Save();
        IniFile ini(settingsFilePath(data));
        // Short rounds keep the test quick: the 1500 ms pause further down covers about five of
        // them.
        ini.writeInteger(u"MainTimer", u"TimerInterval", 300);
        ini.save();
    }
    QProcessEnvironment env = bus.environment();
    env.insert(u"PARCELWICK_HOME"_s, data);
    ASSERT_TRUE(startParcelwick(server, env, bus));

    // A first record that, with the one its attempt begins with, fills the journal's page exactly,
    // so its removal needs a page of its own.
    JournalRecord record{JournalRecord::Append, 1, {}, {}, false};
    record.row.adresat = "ann@example.com";
    record.row.temat = "First";
    JournalRecord begun{JournalRecord::Update, 2, {}, {}, false};
    begun.state.unfinishedAttempts = 1;
    const qsizetype begunSize = encodeJournalRecord(begun).size();
    // tmpfs hands out whole pages, so a full disk still takes bytes into a page the journal
    // already has. If the empty record took 90 bytes and the attempt's 40, the body would be 3966
    // letters, the journal 4056 bytes after the call and 4096 once the attempt begins. The next
    // record needs a new page and fails.
    const QString body(4096 - encodeJournalRecord(record).size() - begunSize, u'x');
    sink.holdMessages = true;
    // Runs when the sink has the message but has not answered, so the attempt's start is already
    // recorded. Filling the disk before the release makes the removal the first write to fail.
    sink.onHeld = [&] {
        ASSERT_TRUE(fill());
        sink.release();
    };
    putMail(u"First"_s, body);
    // Confirms the arithmetic before anything rests on it: a change in the record format fails
    // here and not in the waits below.
    ASSERT_EQ(QFile(data + u"/PWTable.journal"_s).size(), 4096 - begunSize);
    ASSERT_TRUE(waitFor([&] { return sink.received.size() == 1 && errors.contains(u"Sending is paused"_s); }))
        << errors.toStdString();

    // A few rounds later: not sent again, and said once.
    waitFor([] { return false; }, 1500);
    EXPECT_EQ(sink.received.size(), 1);
    EXPECT_EQ(errors.count(u"Sending is paused"_s), 1) << errors.toStdString();

    QFile::remove(data + u"/filler"_s);
    ASSERT_TRUE(waitFor([&] { return errors.contains(u"sending goes on"_s); })) << errors.toStdString();
    // Must come before the second mail, which would otherwise be held too and fill the disk again.
    sink.holdMessages = false;
    putMail(u"Second"_s, u"<p>after</p>"_s);
    ASSERT_TRUE(waitFor([&] { return sink.received.size() == 2; })) << errors.toStdString();
    EXPECT_TRUE(sink.received[1].data.contains("Subject: Second"));

    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    ASSERT_TRUE(waitFor([&] { return server.state() == QProcess::NotRunning; })) << errors.toStdString();
    EXPECT_EQ(server.exitCode(), 0) << errors.toStdString();
    // Empty only if both removals reached the disk, including the first one, which had to wait for
    // space.
    EXPECT_TRUE(storedRows(data).empty());
}
