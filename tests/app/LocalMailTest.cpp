#include "automation/Identifiers.h"
#include "config/IniFile.h"
#include "config/MailConfig.h"

#include "support/Files.h"
#include "support/PrivateBus.h"
#include "support/ProgramRun.h"
#include "support/ServerStart.h"
#include "support/SmtpSink.h"
#include "support/StoredQueue.h"
#include "support/TestAccount.h"
#include "support/Wait.h"

#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <iostream>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

using namespace parcelwick::config;
using namespace parcelwick::core;

using namespace Qt::StringLiterals;

// Mail that cron and daemons hand to the sendmail door, as a provider's strict server must see
// it: local recipients through the aliases, local senders as the account's address, the queue
// commands, and failure notices. A headless parcelwick on a private bus sends to an SMTP sink.

namespace {
QString sendmailTool()
{
    return programPath(u"parcelwick-sendmail"_s);
}

QString shortHostName()
{
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return QString::fromUtf8(name).toLower().section(u'.', 0, 0);
}

// What cron hands to sendmail for a job's output.
const QByteArray CronMail = "From: root (Cron Daemon)\nTo: root\nSubject: Cron <root@vm> backup.sh\n\nall done\n";
const QStringList CronArguments = {u"-FCronDaemon"_s, u"-i"_s, u"-B8BITMIME"_s, u"-oem"_s};
} // namespace

class LocalMail : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning());
        env = bus.environment();
        env.insert(u"PARCELWICK_HOME"_s, dir.path());
        env.insert(u"PARCELWICK_HEADLESS"_s, u"1"_s);
        configureTestAccount(dir.path(), u"127.0.0.1"_s, sink.serverPort());
        chooseChannels(dir.path(), mailSMTP, smsNONE);
        settings({{u"MainTimer"_s, u"TimerInterval"_s, u"1000"_s}});
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "parcelwick's output:\n" << server.errors().toStdString();
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            server.waitForFinished(ProcessWaitMs);
        }
    }
    void settings(const QList<std::array<QString, 3>> &values)
    {
        IniFile ini(settingsFilePath(dir.path()));
        for (const auto &[section, key, value] : values)
            ini.writeString(section, key, value);
        ini.save();
    }
    void aliases(const QByteArray &text) { ASSERT_TRUE(writeFile(dir.filePath(u"aliases"_s), text)); }
    bool startServer() { return startParcelwick(server, env, bus); }
    ProgramResult door(const QStringList &arguments, const QByteArray &input = {}, const QString &program = {})
    {
        return runProgram(program.isEmpty() ? sendmailTool() : program, arguments, env, input);
    }
    // The next message the sink takes, once it has it.
    SmtpSink::Mail nextArrival()
    {
        const qsizetype before = sink.received.size();
        EXPECT_TRUE(waitFor([&] { return sink.received.size() > before; })) << server.errors().toStdString();
        return sink.received.value(before);
    }

    QTemporaryDir dir;
    PrivateBus bus;
    QProcessEnvironment env;
    SmtpSink sink;
    struct Server : QProcess {
        QString errors() { return QString::fromUtf8(readAllStandardError()); }
    } server;
};

// The aliases file decides where mail to this machine's names goes; the message itself keeps
// its To: and gets the account's address in From:, the original named beside it.
TEST_F(LocalMail, CronMailToRootGoesWhereTheAliasesSendIt)
{
    const QString marker = dir.filePath(u"ran"_s);
    aliases("# who reads the machine's mail\n"
            "root: admin@example.com\n"
            "postmaster: root\n"
            "backup: |/usr/bin/touch " +
            marker.toUtf8() +
            ", /tmp/mbox, :include:/etc/more,\n"
            "  ops@example.com\n"
            "loopa: loopb\n"
            "loopb: loopa, loop-end@example.com\n"
            "circle: round\n"
            "round: circle\n");
    ASSERT_TRUE(startServer());

    const ProgramResult cron = door(CronArguments + QStringList{u"root"_s}, CronMail);
    ASSERT_EQ(cron.exitCode, EX_OK) << cron.standardError.toStdString();
    SmtpSink::Mail mail = nextArrival();
    EXPECT_EQ(mail.from, "<sender@example.com>");
    EXPECT_EQ(mail.to, QList<QByteArray>{"<admin@example.com>"});
    const QByteArray from = "From: Cron Daemon (root@" + shortHostName().toUtf8() + ") <sender@example.com>\r\n";
    EXPECT_TRUE(mail.data.contains(QByteArray("\r\n" + from)) || mail.data.startsWith(from)) << mail.data.toStdString();
    EXPECT_TRUE(mail.data.contains("\r\nTo: root\r\n")) << mail.data.toStdString();
    EXPECT_TRUE(mail.data.contains("\r\n\r\nall done\r\n"));
    // The user's own instance names its user as the one who handed the message over.
    EXPECT_TRUE(mail.data.startsWith(QByteArray("Received: from userid " + QByteArray::number(::getuid()) + " (")))
        << mail.data.left(200).toStdString();

    struct Case {
        const char *name;
        QString recipient;
        QList<QByteArray> arrivesAt;
    };
    const Case cases[] = {
        {"a name through another, any case, at localhost", u"PostMaster@localhost"_s, {"<admin@example.com>"}},
        {"commands, files and includes are skipped", u"backup"_s, {"<ops@example.com>"}},
        {"a loop ends where it closes", u"loopa@"_s + shortHostName(), {"<loop-end@example.com>"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult run = door({u"-i"_s, c.recipient}, "Subject: x\n\nbody\n");
        ASSERT_EQ(run.exitCode, EX_OK) << run.standardError.toStdString();
        EXPECT_EQ(nextArrival().to, c.arrivesAt);
    }
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_TRUE(server.errors().contains(u"is never run, written or read: skipped"_s));

    // A name without an entry is refused at the door; nothing is queued.
    const ProgramResult ghost = door({u"-i"_s, u"ops@example.com"_s, u"ghost"_s}, "Subject: x\n\nbody\n");
    EXPECT_EQ(ghost.exitCode, EX_NOUSER);
    EXPECT_TRUE(ghost.standardError.contains(u"No such local recipient: ghost (no entry in the aliases"_s))
        << ghost.standardError.toStdString();
    // A loop and nothing else: refused too, saying it is a loop.
    const ProgramResult circle = door({u"-i"_s, u"circle"_s}, "Subject: x\n\nbody\n");
    EXPECT_EQ(circle.exitCode, EX_NOUSER);
    EXPECT_TRUE(circle.standardError.contains(
        u"No such local recipient: circle (the aliases go round in a loop: circle -> round -> circle)"_s))
        << circle.standardError.toStdString();
    EXPECT_TRUE(waitFor([&] { return storedRows(dir.path()).empty(); }));

    // default: takes every name without an entry, read afresh after the edit.
    aliases("root: admin@example.com\ndefault: catchall@example.com\n");
    const ProgramResult caught = door({u"-i"_s, u"ghost@localhost"_s}, "Subject: x\n\nbody\n");
    ASSERT_EQ(caught.exitCode, EX_OK) << caught.standardError.toStdString();
    EXPECT_EQ(nextArrival().to, QList<QByteArray>{"<catchall@example.com>"});

    // newaliases reads the same file and names each problem with its line.
    aliases("root admin@example.com\nops: |/bin/true\n");
    ASSERT_TRUE(QFile::link(sendmailTool(), dir.filePath(u"newaliases"_s)));
    const ProgramResult check = door({}, {}, dir.filePath(u"newaliases"_s));
    EXPECT_EQ(check.exitCode, EX_OK);
    EXPECT_TRUE(check.standardOutput.contains(dir.filePath(u"aliases"_s) + u": 1 alias"_s))
        << check.standardOutput.toStdString();
    EXPECT_TRUE(check.standardError.contains(u"aliases:1: not \"name: address, ...\""_s))
        << check.standardError.toStdString();
    EXPECT_TRUE(check.standardError.contains(u"aliases:2: \"|/bin/true\" is not an address"_s));
}

// Aliases the server cannot use refuse the message at once with the reason, and the server goes
// on answering: a FIFO in the file's place is never waited on. Aliases that come to more addresses
// than one message may have are refused as a name without an entry is, and nothing is stored.
TEST_F(LocalMail, AliasesThatCannotBeUsedRefuseTheMessageAtOnce)
{
    const QString file = dir.filePath(u"aliases"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    ASSERT_TRUE(startServer());
    const QByteArray mail = "Subject: x\n\nbody\n";
    const ProgramResult fifo = door({u"-i"_s, u"root"_s}, mail);
    EXPECT_EQ(fifo.exitCode, EX_TEMPFAIL);
    EXPECT_TRUE(
        fifo.standardError.contains(u"The aliases file "_s + file + u" cannot be read: not a regular file (a FIFO)"_s))
        << fifo.standardError.toStdString();
    const ProgramResult other = door({u"-i"_s, u"ops@example.com"_s}, mail);
    ASSERT_EQ(other.exitCode, EX_OK) << other.standardError.toStdString();
    EXPECT_EQ(nextArrival().to, QList<QByteArray>{"<ops@example.com>"});

    ASSERT_TRUE(QFile::remove(file));
    QByteArray most = "staff: ";
    for (int i = 0; i < 100000; ++i)
        most += "a" + QByteArray::number(i) + "@example.org, ";
    aliases(most + "\nroot: staff, one-more@example.org\n");
    const ProgramResult many = door({u"-i"_s, u"ops@example.com"_s, u"root"_s}, mail);
    EXPECT_EQ(many.exitCode, EX_NOUSER);
    EXPECT_TRUE(
        many.standardError.contains(u"Too many recipients: the aliases give more than 100000 addresses for root"_s))
        << many.standardError.toStdString();
    EXPECT_TRUE(waitFor([&] { return storedRows(dir.path()).empty(); }));
}

// RewriteFrom=always is for providers that take only the account's own address; EnvelopeFrom=
// account does the same for the envelope. Without them a real -f address is kept.
TEST_F(LocalMail, EveryFromBecomesTheAccountsWhenAsked)
{
    ASSERT_TRUE(startServer());
    const QByteArray robot = "From: Robot <robot@example.org>\nSubject: x\n\nbody\n";
    ProgramResult run = door({u"-i"_s, u"-f"_s, u"robot@example.org"_s, u"ann@example.com"_s}, robot);
    ASSERT_EQ(run.exitCode, EX_OK) << run.standardError.toStdString();
    SmtpSink::Mail mail = nextArrival();
    EXPECT_EQ(mail.from, "<robot@example.org>");
    EXPECT_TRUE(mail.data.contains("From: Robot <robot@example.org>\r\n")) << mail.data.toStdString();

    settings({{u"Sendmail"_s, u"RewriteFrom"_s, u"always"_s}, {u"Sendmail"_s, u"EnvelopeFrom"_s, u"account"_s}});
    run = door({u"-i"_s, u"-f"_s, u"robot@example.org"_s, u"ann@example.com"_s}, robot);
    ASSERT_EQ(run.exitCode, EX_OK) << run.standardError.toStdString();
    mail = nextArrival();
    EXPECT_EQ(mail.from, "<sender@example.com>");
    EXPECT_TRUE(mail.data.contains("From: Robot (robot@example.org) <sender@example.com>\r\n"))
        << mail.data.toStdString();
    EXPECT_TRUE(mail.data.endsWith("\r\n\r\nbody\r\n"));

    settings({{u"Sendmail"_s, u"RewriteFrom"_s, u"never"_s}, {u"Sendmail"_s, u"EnvelopeFrom"_s, u""_s}});
    run = door(CronArguments + QStringList{u"ann@example.com"_s}, CronMail);
    ASSERT_EQ(run.exitCode, EX_OK) << run.standardError.toStdString();
    mail = nextArrival();
    EXPECT_EQ(mail.from, "<sender@example.com>"); // a local envelope sender still becomes the account's
    EXPECT_TRUE(mail.data.contains("From: root (Cron Daemon)\r\n")) << mail.data.toStdString();
}

// mailq lists what waits and why; -q attempts it at once, though its wait after a failure has
// not passed.
TEST_F(LocalMail, MailqListsTheQueueAndAQueueRunSendsAtOnce)
{
    settings({{u"MainTimer"_s, u"TimerInterval"_s, u"600000"_s}});
    ASSERT_TRUE(QFile::link(sendmailTool(), dir.filePath(u"mailq"_s)));
    ASSERT_TRUE(startServer());
    ProgramResult listed = door({}, {}, dir.filePath(u"mailq"_s));
    EXPECT_EQ(listed.exitCode, EX_OK);
    EXPECT_EQ(listed.standardOutput, u"Mail queue is empty\n"_s);

    sink.busyRecipients = {"<bob@example.com>"};
    const ProgramResult queued =
        door({u"-i"_s, u"-f"_s, u"robot@example.org"_s, u"bob@example.com"_s}, "Subject: Report\n\nbody\n");
    ASSERT_EQ(queued.exitCode, EX_OK) << queued.standardError.toStdString();
    ASSERT_EQ(door({u"-q"_s}).exitCode, EX_OK);
    const auto failures = [&] {
        const std::vector<parcelwick::queue::QueueRow> rows = storedRows(dir.path());
        return rows.empty() ? -1 : rows.front().status;
    };
    ASSERT_TRUE(waitFor([&] { return failures() == 1; })) << server.errors().toStdString();

    listed = door({u"-bp"_s});
    EXPECT_EQ(listed.exitCode, EX_OK) << listed.standardError.toStdString();
    const QStringList lines = listed.standardOutput.split(u'\n');
    ASSERT_GE(lines.size(), 5) << listed.standardOutput.toStdString();
    EXPECT_EQ(lines[0], u"-Queue ID-  --Size-- ----Arrival Time---- -Sender/Recipient-------"_s);
    EXPECT_TRUE(lines[1].startsWith(u"1           "_s)) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(u"  robot@example.org"_s)) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(u"("_s) && lines[2].contains(u"450"_s)) << lines[2].toStdString();
    EXPECT_EQ(lines[3], QString(42, u' ') + u"bob@example.com"_s);
    EXPECT_TRUE(listed.standardOutput.endsWith(u"-- 1 Kbytes in 1 Request.\n"_s));

    // The wait after the failure is ten minutes; the run does not wait for it.
    sink.busyRecipients.clear();
    ASSERT_EQ(door({u"-q30m"_s}).exitCode, EX_OK);
    EXPECT_EQ(nextArrival().to, QList<QByteArray>{"<bob@example.com>"});
    EXPECT_TRUE(waitFor([&] { return storedRows(dir.path()).empty(); }));
}

// A message refused for good tells its sender once, through the aliases for a local one, with a
// delivery status report; a notice that fails tells nobody.
TEST_F(LocalMail, AHeldMessageSendsOneNoticeAndANoticeNone)
{
    settings({{u"MainTimer"_s, u"HoldAfterPermanent"_s, u"2"_s}});
    aliases("root: admin@example.com\n");
    sink.refusedRecipients = {"<gone@example.com>"};
    ASSERT_TRUE(startServer());

    // From cron (the user's login name, root, is the envelope sender).
    ProgramResult run = door(CronArguments + QStringList{u"gone@example.com"_s}, CronMail);
    ASSERT_EQ(run.exitCode, EX_OK) << run.standardError.toStdString();
    const SmtpSink::Mail notice = nextArrival();
    EXPECT_EQ(notice.from, "<>");
    EXPECT_EQ(notice.to, QList<QByteArray>{"<admin@example.com>"});
    for (const char *part :
         {"Content-Type: multipart/report; report-type=delivery-status;", "Auto-Submitted: auto-replied\r\n",
          "Content-Type: message/delivery-status\r\n", "Final-Recipient: rfc822; gone@example.com\r\n",
          "Action: failed\r\n", "Status: 5.1.1\r\n", "Diagnostic-Code: smtp; 550 5.1.1 ",
          "Content-Type: text/rfc822-headers", "\r\nSubject: Cron <root@vm> backup.sh\r\n"})
        EXPECT_TRUE(notice.data.contains(part)) << part << "\n" << notice.data.toStdString();
    EXPECT_FALSE(notice.data.contains("all done")) << "the body stays out of the notice";

    // The original stays held; the notice is the only message that went out.
    ASSERT_TRUE(waitFor([&] { return storedRows(dir.path()).size() == 1; }));
    EXPECT_TRUE(storedRows(dir.path()).front().held);

    // Now the notice's recipient refuses too: it is held in its turn, and nobody hears of it.
    sink.refusedRecipients.append("<admin@example.com>");
    run = door(CronArguments + QStringList{u"gone@example.com"_s}, CronMail);
    ASSERT_EQ(run.exitCode, EX_OK) << run.standardError.toStdString();
    const auto held = [&] {
        const std::vector<parcelwick::queue::QueueRow> rows = storedRows(dir.path());
        return std::count_if(rows.begin(), rows.end(), [](const auto &row) { return row.held; });
    };
    ASSERT_TRUE(waitFor([&] { return held() == 3; })) << server.errors().toStdString();
    QThread::msleep(4000); // several more rounds of the cycle
    EXPECT_EQ(storedRows(dir.path()).size(), 3u);
    EXPECT_EQ(sink.received.size(), 1);

    const ProgramResult listed = door({u"-bp"_s});
    EXPECT_EQ(listed.standardOutput.count(u"!"_s), 3) << listed.standardOutput.toStdString();
    EXPECT_TRUE(listed.standardOutput.contains(u"  MAILER-DAEMON\n(held: "_s)) << listed.standardOutput.toStdString();
    EXPECT_TRUE(listed.standardOutput.endsWith(u"in 3 Requests.\n"_s));
}

// A recipient refused for good in the attempt that delivers to the others is reported all the
// same: its sender gets the notice, and the delivered message's status names the refusal.
TEST_F(LocalMail, ARefusalInTheAttemptThatFinishesTheMessageSendsANotice)
{
    sink.refusedRecipients = {"<gone@example.com>"};
    ASSERT_TRUE(startServer());
    ProgramResult run = door({u"-i"_s, u"-f"_s, u"robot@example.com"_s, u"ok@example.com"_s, u"gone@example.com"_s},
                             "Subject: Two\n\nbody\n");
    ASSERT_EQ(run.exitCode, EX_OK) << run.standardError.toStdString();
    const SmtpSink::Mail original = nextArrival();
    EXPECT_EQ(original.to, QList<QByteArray>{"<ok@example.com>"});
    const SmtpSink::Mail notice = nextArrival();
    EXPECT_EQ(notice.from, "<>");
    EXPECT_EQ(notice.to, QList<QByteArray>{"<robot@example.com>"});
    EXPECT_TRUE(notice.data.contains("Final-Recipient: rfc822; gone@example.com\r\n")) << notice.data.toStdString();
    EXPECT_FALSE(notice.data.contains("Final-Recipient: rfc822; ok@example.com")) << notice.data.toStdString();

    const ProgramResult status =
        runProgram(QStringLiteral(PARCELWICK_BIN_DIR "/parcelwick-send"), {u"status"_s, u"1"_s}, env);
    ASSERT_EQ(status.exitCode, 0) << status.standardError.toStdString();
    EXPECT_TRUE(status.standardOutput.contains(u"delivered"_s)) << status.standardOutput.toStdString();
    EXPECT_TRUE(status.standardOutput.contains(u"gone@example.com"_s)) << status.standardOutput.toStdString();
}

// -f "<>" names no sender: the message goes out from the account's address, not as a notice's
// null sender, and a refusal tells nobody.
TEST_F(LocalMail, NoSenderGoesFromTheAccountAndTellsNobody)
{
    sink.refusedRecipients = {"<gone@example.com>"};
    ASSERT_TRUE(startServer());
    ProgramResult run =
        door({u"-i"_s, u"-f"_s, u"<>"_s, u"ok@example.com"_s, u"gone@example.com"_s}, "Subject: One\n\nbody\n");
    ASSERT_EQ(run.exitCode, EX_OK) << run.standardError.toStdString();
    const SmtpSink::Mail mail = nextArrival();
    EXPECT_EQ(mail.from, "<sender@example.com>");
    EXPECT_EQ(mail.to, QList<QByteArray>{"<ok@example.com>"});

    // A notice of the refusal would be queued before this message is sent, and sent after it.
    run = door({u"-i"_s, u"-f"_s, u"robot@example.com"_s, u"ok@example.com"_s}, "Subject: Two\n\nbody\n");
    ASSERT_EQ(run.exitCode, EX_OK) << run.standardError.toStdString();
    EXPECT_EQ(nextArrival().from, "<robot@example.com>");
    ASSERT_TRUE(waitFor([&] { return storedRows(dir.path()).empty(); }, 30000)) << server.errors().toStdString();
    EXPECT_EQ(sink.received.size(), 2);
}
