#include "automation/Identifiers.h"
#include "config/IniFile.h"
#include "config/MailConfig.h"
#include "config/PromoSMSConfig.h"
#include "log/ISQLiteLogger.h"

#include "support/AioSmtpServer.h"
#include "support/BusSignals.h"
#include "support/Files.h"
#include "support/HttpTestServer.h"
#include "support/LogFile.h"
#include "support/PrivateBus.h"
#include "support/ProgramRun.h"
#include "support/SendOutcome.h"
#include "support/ServerStart.h"
#include "support/SmtpSink.h"
#include "support/StoredQueue.h"
#include "support/TestAccount.h"
#include "support/TestCertificates.h"
#include "support/Wait.h"

#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace parcelwick::automation;
using namespace parcelwick::config;
using namespace parcelwick::core;

using namespace Qt::StringLiterals;

namespace {
QString sendTool()
{
    return programPath(u"parcelwick-send"_s);
}

// The message as it arrived without the Received: field Parcelwick puts first, which must be there.
QByteArray withoutTrace(const QByteArray &message)
{
    EXPECT_TRUE(message.startsWith("Received: from userid ")) << message.left(200).toStdString();
    qsizetype end = message.indexOf("\r\n");
    while (end >= 0 && end + 2 < message.size() && (message[end + 2] == ' ' || message[end + 2] == '\t'))
        end = message.indexOf("\r\n", end + 2);
    return end < 0 ? message : message.mid(end + 2);
}
} // namespace

// A headless parcelwick on a private bus that sends by itself, one message a second.
class Sending : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning());
        env = bus.environment();
        env.insert(u"PARCELWICK_HOME"_s, dir.path());
        env.insert(u"PARCELWICK_HEADLESS"_s, u"1"_s);
    }
    void TearDown() override
    {
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            server.waitForFinished(ProcessWaitMs);
        }
    }
    void configureMail(quint16 port, const QString &caFile = {}, const QString &smsGateway = {})
    {
        configureTestAccount(dir.path(), u"localhost"_s, port, false, caFile);
        chooseChannels(dir.path(), mailSMTP, smsGateway.isEmpty() ? smsNONE : smsPromo);
        TPromoSMSConfig promo(settingsFilePath(dir.path()));
        promo.setRESTServer(smsGateway);
        promo.setUserName(u"account"_s);
        promo.setPassword(u"pass"_s);
        promo.setNadawca(u"Parcelwick"_s);
        promo.Save();
        IniFile ini(settingsFilePath(dir.path()));
        ini.writeInteger(u"MainTimer", u"TimerInterval", 1000);
        ini.save();
    }
    bool startServer() { return startParcelwick(server, env, bus); }
    ProgramResult send(const QStringList &arguments) { return runProgram(sendTool(), arguments, env); }
    // aiosmtpd (STARTTLS, storing what it takes in out) as the configured account, refusing the
    // first refuseFirst messages, SMS through smsGateway when given, and the server started.
    void startWithAioSmtpd(const QString &out, int refuseFirst = 0, const QString &smsGateway = {})
    {
        certificates = std::make_unique<TestCertificates>(u"localhost"_s);
        ASSERT_TRUE(certificates->isValid()) << certificates->error().toStdString();
        smtp = std::make_unique<AioSmtpServer>(*certificates, u"starttls"_s, out, refuseFirst);
        ASSERT_NE(smtp->port, 0) << smtp->errors().toStdString();
        configureMail(smtp->port, certificates->caFile(), smsGateway);
        ASSERT_TRUE(startServer()) << server.readAllStandardError().toStdString();
    }

    QTemporaryDir dir;
    PrivateBus bus;
    QProcessEnvironment env;
    QProcess server;
    std::unique_ptr<TestCertificates> certificates;
    std::unique_ptr<AioSmtpServer> smtp;
};

TEST_F(Sending, QueuedMailAndSmsGoOutByThemselvesAndLeaveTheQueue)
{
    const QString out = dir.filePath(u"received.eml"_s);
    HttpTestServer gateway;
    gateway.setAnswer(HttpTestServer::json(R"({"response":{"status":0}})"));
    ASSERT_NO_FATAL_FAILURE(startWithAioSmtpd(out, 0, gateway.url(u"/api/rest/v3_2/sms"_s)));

    const ProgramResult mail = send({u"mail"_s, u"Ann <ann@example.com>"_s, u"Report"_s, u"<p>Hello</p>"_s});
    ASSERT_EQ(mail.exitCode, 0) << mail.standardError.toStdString();
    const ProgramResult sms = send({u"sms"_s, u"+48600100200"_s, u"Zażółć"_s});
    ASSERT_EQ(sms.exitCode, 0) << sms.standardError.toStdString();

    ASSERT_TRUE(waitFor([&] { return loggedAttempts(dir.path()).size() == 2; }))
        << server.readAllStandardError().toStdString();
    EXPECT_EQ(readFile(out + u".envelope"_s), "sender@example.com\nann@example.com");
    ASSERT_EQ(gateway.requests.size(), 1);
    EXPECT_EQ(gateway.requests[0].body,
              "text=Za%C5%BC%C3%B3%C5%82%C4%87&recipients=%2B48600100200&sender=Parcelwick&type=1&long-sms=1");
    const auto log = loggedAttempts(dir.path());
    EXPECT_EQ(log[0][1].toInt(), statOK);
    EXPECT_EQ(log[0][2].toString(), u"Poprawnie wysłano e-mail do: Ann <ann@example.com>"_s);
    EXPECT_EQ(log[1][1].toInt(), statOK);
    EXPECT_EQ(log[1][2].toString(), uR"(PromoSMS - wysłano poprawnie, RET: {"response":{"status":0}})"_s);

    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(ProcessWaitMs));
    EXPECT_EQ(server.exitCode(), 0);
    EXPECT_TRUE(storedRows(dir.path()).empty());
}

// SIGTERM while a delivery waits for the server's answer, which does not come: the program does
// not wait out the reply time-out (a minute) but abandons the attempt after a moment and ends. The
// message stays queued as it was, its attempt not counted, and goes at the next start.
TEST_F(Sending, ASignalDuringADeliveryAbandonsItAndTheMessageGoesAtTheNextStart)
{
    SmtpSink sink;
    sink.holdMessages = true;
    configureMail(sink.serverPort());
    ASSERT_TRUE(startServer()) << server.readAllStandardError().toStdString();
    ASSERT_EQ(send({u"mail"_s, u"ann@example.com"_s, u"Held"_s, u"<p>wait</p>"_s}).exitCode, 0);
    ASSERT_EQ(send({u"mail"_s, u"bob@example.com"_s, u"Next"_s, u"<p>later</p>"_s}).exitCode, 0);

    ASSERT_TRUE(waitFor([&] { return sink.isHolding(); }));
    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    // Well within the reply time-out, which the program would otherwise wait for.
    ASSERT_TRUE(waitFor([&] { return server.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0) << server.readAllStandardError().toStdString();
    EXPECT_TRUE(sink.received.isEmpty());
    const auto rows = storedRows(dir.path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].temat, "Held");
    EXPECT_EQ(rows[0].status, 0);
    EXPECT_EQ(rows[0].unfinishedAttempts, 0);
    EXPECT_FALSE(rows[0].held);
    EXPECT_EQ(rows[1].temat, "Next");

    sink.holdMessages = false;
    ASSERT_TRUE(startServer()) << server.readAllStandardError().toStdString();
    ASSERT_TRUE(waitFor([&] { return sink.received.size() == 2; })) << server.readAllStandardError().toStdString();
    EXPECT_TRUE(sink.received[0].data.contains("Subject: Held"));
    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(ProcessWaitMs));
    EXPECT_EQ(server.exitCode(), 0);
    EXPECT_TRUE(storedRows(dir.path()).empty());
}

// parcelwick-send --account names the SMTP account that takes a mail, whoever sends it; with the
// default relay down, a mail goes on through the fallback account in the same attempt. Either way
// the program opens the accounts of a route one after the other, as every send through a named
// account does.
TEST_F(Sending, ANamedAccountAndTheFallbackRelayCarryTheMail)
{
    SmtpSink work; // the default account
    SmtpSink office;
    SmtpSink backup;
    configureMail(work.serverPort());
    for (const auto &[name, sink] : {std::pair{u"office"_s, &office}, std::pair{u"backup"_s, &backup}}) {
        TMailConfig account(settingsFilePath(dir.path()), name);
        account.setSMTPHost(u"localhost"_s);
        account.setSMTPPort(sink->serverPort());
        account.setInsecureLogin(true);
        account.setSMTPUser(u"user"_s);
        account.setSMTPPass(u"secret"_s);
        account.setSenderEmail(name + u"@example.com"_s);
        account.Save();
    }
    {
        TMailConfig config(settingsFilePath(dir.path()));
        config.setFallbackAccounts(u"backup"_s);
        config.Save();
    }
    ASSERT_TRUE(startServer()) << server.readAllStandardError().toStdString();
    // Whether sink got a message before the server ended, if it did; how the server fared.
    const auto delivered = [&](const SmtpSink &sink) {
        waitFor([&] { return !sink.received.isEmpty() || server.state() != QProcess::Running; });
        return !sink.received.isEmpty();
    };
    const auto serverState = [&] {
        // After a crash the code is the signal that ended it.
        const std::string code = std::to_string(server.exitCode());
        const std::string state = server.state() == QProcess::Running          ? "running"
                                  : server.exitStatus() == QProcess::CrashExit ? "killed by signal " + code
                                                                               : "ended with " + code;
        return "server " + state + ":\n" + server.readAllStandardError().toStdString();
    };

    const ProgramResult named =
        send({u"mail"_s, u"ann@example.com"_s, u"Via office"_s, u"<p>x</p>"_s, u"--account"_s, u"office"_s});
    ASSERT_EQ(named.exitCode, 0) << named.standardError.toStdString();
    ASSERT_TRUE(delivered(office)) << serverState();
    EXPECT_EQ(office.received[0].from, "<office@example.com>");
    EXPECT_TRUE(work.received.isEmpty());

    work.close(); // the default relay is down
    const ProgramResult fallback = send({u"mail"_s, u"bob@example.com"_s, u"Via backup"_s, u"<p>y</p>"_s});
    ASSERT_EQ(fallback.exitCode, 0) << fallback.standardError.toStdString();
    ASSERT_TRUE(delivered(backup)) << serverState();
    EXPECT_TRUE(backup.received[0].data.contains("Subject: Via backup"));
    // Three rows in the log (office; the default account down, then backup), and status names the
    // account that took the second mail.
    ASSERT_TRUE(waitFor([&] { return loggedAttempts(dir.path()).size() == 3; })) << serverState();
    const ProgramResult status = send({u"status"_s, fallback.standardOutput.trimmed()});
    EXPECT_TRUE(status.standardOutput.contains(u"account: backup\n"_s)) << status.standardOutput.toStdString();
    EXPECT_EQ(server.state(), QProcess::Running) << serverState();
}

// Attachments that are no files (a device that never ends, a FIFO nobody writes to) fail their
// attempt at once: the program goes on answering calls and sending, and ends on SIGTERM.
TEST_F(Sending, AttachmentsThatAreNoFilesNeverStallTheProgram)
{
    QTemporaryDir elsewhere; // no attachment is read from the data folder
    const QString fifo = elsewhere.filePath(u"fifo"_s);
    const QString device = elsewhere.filePath(u"device"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    SmtpSink sink;
    configureMail(sink.serverPort());
    {
        IniFile ini(settingsFilePath(dir.path()));
        ini.writeInteger(u"MainTimer", u"TimerInterval", 600000); // attempts come when flushed
        ini.save();
    }
    ASSERT_TRUE(startServer()) << server.readAllStandardError().toStdString();
    QDBusConnection client = bus.connect(u"client"_s);
    const auto putExtMail = [&](const QString &attachment) {
        QDBusMessage call = QDBusMessage::createMethodCall(Automation::ServiceName, Automation::ObjectPath,
                                                           Automation::InterfaceName, u"PutExtMail"_s);
        call << u"ann@example.com"_s << u"Not a file"_s << u"<p>z</p>"_s << attachment;
        return client.call(call, QDBus::Block, ProcessWaitMs);
    };
    const auto flush = [&] {
        return client.call(QDBusMessage::createMethodCall(Automation::ServiceName, Automation::ObjectPath,
                                                          Automation::QueueInterfaceName, u"Flush"_s),
                           QDBus::Block, ProcessWaitMs);
    };
    // Straight over the bus (parcelwick-send itself refuses what is not a file): refused at the
    // call, without waiting on the FIFO.
    for (const QString &attachment : {u"/dev/zero"_s, fifo}) {
        const QDBusMessage refused = putExtMail(attachment);
        EXPECT_EQ(refused.errorName(), u"Parcelwick.Error.Failed"_s);
        EXPECT_TRUE(refused.errorMessage().contains(u"it is a device, FIFO or socket, not a file"_s))
            << refused.errorMessage().toStdString();
    }
    // Files that become such after the call are found out at the send, which goes on.
    ASSERT_TRUE(QFile::remove(fifo) && writeFile(fifo, "x") && writeFile(device, "x"));
    for (const QString &attachment : {device, fifo})
        ASSERT_EQ(putExtMail(attachment).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(QFile::remove(fifo) && QFile::remove(device));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(u"/dev/zero"_s, device));
    ASSERT_EQ(flush().type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitFor([&] { return loggedAttempts(dir.path()).size() >= 2; }));
    const ProgramResult later = send({u"mail"_s, u"bob@example.com"_s, u"Later"_s, u"<p>fine</p>"_s});
    EXPECT_EQ(later.exitCode, 0) << later.standardError.toStdString();
    ASSERT_EQ(flush().type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitFor([&] { return sink.received.size() == 1; }));
    EXPECT_TRUE(sink.received[0].data.contains("Subject: Later"));
    const auto log = loggedAttempts(dir.path());
    EXPECT_TRUE(log[0][2].toString().contains(u"\"%1\": it is a device, FIFO or socket"_s.arg(device)))
        << log[0][2].toString().toStdString();
    EXPECT_TRUE(log[1][2].toString().contains(fifo)) << log[1][2].toString().toStdString();

    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    ASSERT_TRUE(waitFor([&] { return server.state() == QProcess::NotRunning; }));
    EXPECT_EQ(server.exitCode(), 0);
}

namespace {
QDBusMessage callQueue(QDBusConnection &client, const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(Automation::ServiceName, Automation::ObjectPath,
                                                       Automation::QueueInterfaceName, method);
    call.setArguments(arguments);
    return client.call(call, QDBus::Block, ProcessWaitMs);
}

QVariantMap messageInfo(QDBusConnection &client, qint64 id)
{
    const QDBusMessage reply = callQueue(client, u"GetMessage"_s, {id});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    return reply.arguments().isEmpty() ? QVariantMap() : qdbus_cast<QVariantMap>(reply.arguments().at(0));
}

QList<qlonglong> logIds(const QVariantMap &info)
{
    return qdbus_cast<QList<qlonglong>>(info.value(u"log_ids"_s));
}

// "key=value" for every field, comparable in one line (lists arrive as bus arguments).
QStringList described(const QVariantMap &info)
{
    QStringList out;
    for (auto it = info.begin(); it != info.end(); ++it) {
        QString value = it.value().toString();
        if (it.key() == u"log_ids") {
            value.clear();
            for (const qlonglong logId : logIds(info))
                value += QString::number(logId) + u' ';
        }
        out << it.key() + u'=' + value;
    }
    return out;
}
} // namespace

// One message followed by its ID: refused twice by the SMTP server, then delivered. The signals
// come in order, GetMessage tells each step and still knows the end after a restart, and
// parcelwick-send --wait follows a message to delivery or gives up at its time-out.
TEST_F(Sending, AMessageIsFollowedByItsIdToItsEnd)
{
    const QString out = dir.filePath(u"received.eml"_s);
    ASSERT_NO_FATAL_FAILURE(startWithAioSmtpd(out, 2));

    QDBusConnection client = bus.connect(u"client"_s);
    BusSignals events(client, Automation::ObjectPath, Automation::QueueInterfaceName);
    const QDBusMessage queued =
        callQueue(client, u"QueueMail"_s, {u"ann@example.com"_s, u"Followed"_s, u"<p>x</p>"_s, QStringList()});
    ASSERT_EQ(queued.type(), QDBusMessage::ReplyMessage) << queued.errorMessage().toStdString();
    const qint64 id = queued.arguments().at(0).toLongLong();
    const QString ids = QString::number(id);

    const QVariantMap before = messageInfo(client, id);
    EXPECT_EQ(before.value(u"state"_s), u"queued"_s);
    EXPECT_EQ(before.value(u"kind"_s), u"email"_s);
    EXPECT_EQ(before.value(u"recipient"_s), u"ann@example.com"_s);
    EXPECT_EQ(before.value(u"attempts"_s).toInt(), 0);
    EXPECT_TRUE(before.contains(u"queued_at"_s));
    EXPECT_FALSE(before.contains(u"finished_at"_s));

    ASSERT_TRUE(waitFor([&] { return events.received.size() >= 2; }));
    const QVariantMap during = messageInfo(client, id);
    EXPECT_TRUE(during.value(u"state"_s) == u"queued"_s || during.value(u"state"_s) == u"sending"_s);
    EXPECT_EQ(during.value(u"attempts"_s).toInt(), 1);
    EXPECT_TRUE(during.value(u"last_error"_s).toString().contains(u"refusal 1"_s));
    EXPECT_EQ(logIds(during).size(), 1);

    ASSERT_TRUE(waitFor([&] { return events.received.size() >= 4; })) << events.summary().join(u"; "_s).toStdString();
    const QStringList summary = events.summary();
    ASSERT_EQ(summary.size(), 4);
    EXPECT_EQ(summary[0], u"MessageQueued(%1)"_s.arg(ids));
    EXPECT_TRUE(summary[1].startsWith(u"AttemptFailed(%1, 1, "_s.arg(ids))) << summary[1].toStdString();
    EXPECT_TRUE(summary[1].contains(u"refusal 1"_s)) << summary[1].toStdString();
    EXPECT_TRUE(summary[2].startsWith(u"AttemptFailed(%1, 2, "_s.arg(ids))) << summary[2].toStdString();
    EXPECT_EQ(summary[3], u"MessageDelivered(%1)"_s.arg(ids));

    const QVariantMap after = messageInfo(client, id);
    EXPECT_EQ(after.value(u"state"_s), u"delivered"_s);
    EXPECT_EQ(after.value(u"attempts"_s).toInt(), 2);
    EXPECT_TRUE(after.value(u"last_error"_s).toString().contains(u"refusal 2"_s));
    EXPECT_TRUE(after.contains(u"finished_at"_s));
    EXPECT_TRUE(after.contains(u"last_attempt_at"_s));
    EXPECT_EQ(logIds(after).size(), 3);
    // The log grid's rows carry the same message ID.
    EXPECT_EQ(LogFile(logFilePath(dir.path())).rows(u"SELECT MESSAGE_ID FROM MESSAGE_LOG ORDER BY LOG_ID"_s).size(), 3);

    // The end of a message is kept in the log file: a restart still knows it.
    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(ProcessWaitMs));
    ASSERT_TRUE(startServer()) << server.readAllStandardError().toStdString();
    EXPECT_EQ(described(messageInfo(client, id)), described(after));
    EXPECT_EQ(messageInfo(client, id + 1000), (QVariantMap{{u"state"_s, u"unknown"_s}}));

    // parcelwick-send prints the new ID and, with --wait, returns once the message went out.
    const ProgramResult waited =
        send({u"mail"_s, u"bob@example.com"_s, u"Waited for"_s, u"<p>y</p>"_s, u"--wait=30"_s});
    EXPECT_EQ(waited.exitCode, 0) << waited.standardError.toStdString();
    const qint64 next = waited.standardOutput.trimmed().toLongLong();
    EXPECT_GT(next, id); // never reused, also across a restart
    EXPECT_EQ(messageInfo(client, next).value(u"state"_s), u"delivered"_s);

    // No SMS channel is configured: the message is queued all the same (exit 0 without --wait),
    // with a warning that says why it waits; every attempt fails so, and --wait gives up at its
    // time-out, leaving the message queued. status names the reason.
    const QString noGateway = u"no SMS gateway is configured; the message waits in the queue until one is"_s;
    const ProgramResult gaveUp = send({u"sms"_s, u"+48600100200"_s, u"never"_s, u"--wait=3"_s});
    EXPECT_EQ(gaveUp.exitCode, 5) << gaveUp.standardError.toStdString();
    const QString smsId = gaveUp.standardOutput.trimmed();
    EXPECT_TRUE(gaveUp.standardError.startsWith(
        u"parcelwick-send: warning: message %1 is queued, but %2"_s.arg(smsId, noGateway)))
        << gaveUp.standardError.toStdString();
    EXPECT_EQ(messageInfo(client, smsId.toLongLong()).value(u"state"_s).toString(), u"queued"_s);
    const ProgramResult second = send({u"sms"_s, u"+48600100201"_s, u"also waits"_s});
    EXPECT_EQ(second.exitCode, 0) << second.standardError.toStdString();
    EXPECT_TRUE(second.standardError.contains(noGateway)) << second.standardError.toStdString();
    const ProgramResult status = send({u"status"_s, smsId});
    EXPECT_TRUE(status.standardOutput.contains(u"\nno_channel: "_s + noGateway)) << status.standardOutput.toStdString();
    // The server tells it once on its standard error, not for every message or attempt.
    QString told;
    EXPECT_TRUE(waitFor([&] {
        told += QString::fromUtf8(server.readAllStandardError());
        return told.contains(noGateway);
    })) << told.toStdString();
    server.waitForReadyRead(500);
    told += QString::fromUtf8(server.readAllStandardError());
    EXPECT_EQ(told.count(noGateway), 1) << told.toStdString();
    EXPECT_TRUE(told.contains(u"Parcelwick: message %1 is queued, but %2"_s.arg(smsId, noGateway)))
        << told.toStdString();
}

// A complete message handed over whole reaches a real SMTP server as given: CRLF ends, the Bcc
// gone, Date and Message-ID added, 8-bit bytes that are not UTF-8 and a lone dot kept, on the
// envelope it came with.
TEST_F(Sending, ARawMessageArrivesAsGivenOnItsOwnEnvelope)
{
    const QString out = dir.filePath(u"received.eml"_s);
    ASSERT_NO_FATAL_FAILURE(startWithAioSmtpd(out));

    const QByteArray body = "Caf\xe9 \xff bytes\n.\n..two\n";
    const QByteArray given = "From: Robot <robot@example.com>\nTo: ann@example.com\nBcc: hidden@example.com\n"
                             "Subject: Nightly\n\n" +
                             body;
    QDBusConnection client = bus.connect(u"client"_s);
    const QDBusMessage queued =
        callQueue(client, u"QueueRawMail"_s,
                  {given, u"robot@example.com"_s, QStringList{u"ann@example.com"_s, u"hidden@example.com"_s}});
    ASSERT_EQ(queued.type(), QDBusMessage::ReplyMessage) << queued.errorMessage().toStdString();
    const qint64 id = queued.arguments().at(0).toLongLong();
    EXPECT_EQ(messageInfo(client, id).value(u"subject"_s), u"Nightly"_s);

    ASSERT_TRUE(waitFor([&] { return loggedAttempts(dir.path()).size() == 1; }))
        << server.readAllStandardError().toStdString();
    EXPECT_EQ(loggedAttempts(dir.path())[0][1].toInt(), statOK)
        << loggedAttempts(dir.path())[0][2].toString().toStdString();
    EXPECT_EQ(readFile(out + u".envelope"_s), "robot@example.com\nann@example.com\nhidden@example.com");
    const QByteArray received = withoutTrace(readFile(out));
    const qsizetype bodyStart = received.indexOf("\r\n\r\n") + 4;
    const QByteArray header = received.left(bodyStart);
    EXPECT_TRUE(header.startsWith("Date: ")) << header.toStdString();
    EXPECT_TRUE(header.contains("\r\nMessage-ID: <")) << header.toStdString();
    EXPECT_TRUE(header.contains("From: Robot <robot@example.com>\r\nTo: ann@example.com\r\nSubject: Nightly\r\n"))
        << header.toStdString();
    EXPECT_FALSE(header.contains("Bcc") || header.contains("hidden")) << header.toStdString();
    QByteArray expectedBody = body;
    expectedBody.replace("\n", "\r\n");
    EXPECT_EQ(received.mid(bodyStart), expectedBody);
}

namespace {
QString sendmailTool()
{
    return programPath(u"parcelwick-sendmail"_s);
}

// The envelope aiosmtpd saw and the message it stored, header and body apart.
struct Arrived {
    QByteArray envelope;
    QByteArray header;
    QByteArray body;
};

Arrived arrived(const QString &out)
{
    const QByteArray received = withoutTrace(readFile(out));
    const qsizetype bodyStart = received.indexOf("\r\n\r\n") + 4;
    return {readFile(out + u".envelope"_s), received.left(bodyStart), received.mid(bodyStart)};
}

// input piped through parcelwick-sendmail with arguments, once the server in home has sent it
// to aiosmtpd, which stores it in out.
Arrived deliverBySendmail(const QProcessEnvironment &env, const QString &home, const QString &out,
                          const QStringList &arguments, const QByteArray &input)
{
    QFile::remove(out);
    const int before = int(loggedAttempts(home).size());
    const ProgramResult run = runProgram(sendmailTool(), arguments, env, input, 120000);
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_TRUE(waitFor([&] { return loggedAttempts(home).size() == before + 1; }, 60000));
    EXPECT_EQ(loggedAttempts(home).value(before).value(1).toInt(), statOK);
    return arrived(out);
}
} // namespace

// The sendmail door end to end: messages piped through parcelwick-sendmail, as programs that
// send mail do, reach a real SMTP server through the queue as expected, and a real mail program
// of Debian's (s-nail) sends through it.
TEST_F(Sending, TheSendmailDoorDeliversWhatProgramsPipeIntoIt)
{
    const QString out = dir.filePath(u"received.eml"_s);
    ASSERT_NO_FATAL_FAILURE(startWithAioSmtpd(out));

    const auto deliver = [&](const QStringList &arguments, const QByteArray &input) {
        return deliverBySendmail(env, dir.path(), out, arguments, input);
    };

    // -t with a Bcc, LF ends, no Date or Message-ID, 8-bit bytes that are not UTF-8, and -i
    // keeping a lone dot.
    const QByteArray body = "Caf\xe9 \xff\n.\nend\n";
    Arrived mail = deliver({u"-t"_s, u"-i"_s, u"-f"_s, u"robot@example.com"_s},
                           "To: Ann <ann@example.com>\nBcc: hidden@example.com\nSubject: Nightly\n\n" + body);
    EXPECT_EQ(mail.envelope, "robot@example.com\nann@example.com\nhidden@example.com");
    EXPECT_TRUE(mail.header.startsWith("Date: ")) << mail.header.toStdString();
    EXPECT_TRUE(mail.header.contains("\r\nMessage-ID: <")) << mail.header.toStdString();
    EXPECT_TRUE(mail.header.contains("From: robot@example.com\r\nTo: Ann <ann@example.com>\r\nSubject: Nightly\r\n"))
        << mail.header.toStdString();
    EXPECT_FALSE(mail.header.contains("hidden"));
    EXPECT_EQ(mail.body, "Caf\xe9 \xff\r\n.\r\nend\r\n");

    // CR-LF input, its own Date and Message-ID, a recipient as an argument, no -i: a lone dot
    // ends the message there.
    const QByteArray own = "From: Bob <bob@example.com>\r\nDate: Tue, 15 Dec 2026 10:00:00 +0100\r\n"
                           "Message-ID: <42@example.com>\r\nSubject: Own\r\n\r\nfirst\r\n";
    mail = deliver({u"carol@example.com"_s}, own + ".\r\nnever sent\r\n");
    EXPECT_EQ(mail.envelope, "sender@example.com\ncarol@example.com"); // the configured sender
    EXPECT_EQ(mail.header + mail.body, own);

    // 25 MB in one piece.
    QByteArray large = "Subject: Large\n\n";
    const QByteArray line = QByteArray(75, 'x') + '\n';
    while (large.size() < 25 * 1024 * 1024)
        large += line;
    mail = deliver({u"-i"_s, u"dave@example.com"_s}, large);
    EXPECT_EQ(mail.body.size(), large.size() - 16 + large.count('\n') - 2); // LF became CRLF

    // A mail program of the distribution, told to use the door as its MTA.
    QFile::remove(out);
    const int before = int(loggedAttempts(dir.path()).size());
    const ProgramResult snail =
        runProgram(u"/usr/bin/s-nail"_s,
                   {u"-:/"_s, u"-S"_s, u"mta="_s + sendmailTool(), u"-S"_s, u"sendwait"_s, u"-s"_s, u"From s-nail"_s,
                    u"-r"_s, u"robot@example.com"_s, u"erin@example.com"_s},
                   env, "Hello from a mail program.\n", 60000);
    ASSERT_EQ(snail.exitCode, 0) << snail.standardError.toStdString();
    ASSERT_TRUE(waitFor([&] { return loggedAttempts(dir.path()).size() == before + 1; }, 60000));
    mail = arrived(out);
    EXPECT_EQ(mail.envelope, "robot@example.com\nerin@example.com");
    EXPECT_TRUE(mail.header.contains("Subject: From s-nail\r\n")) << mail.header.toStdString();
    EXPECT_EQ(mail.body, "Hello from a mail program.\r\n");
}

// A hidden recipient is hidden in every form the door reads it: "Bcc :" (the obsolete blank
// before the colon), any case, folded, and Resent-Bcc (not read by -t, as no Resent-* field is,
// but never passed on either). The rest of the header stays the header.
TEST_F(Sending, NoFormOfBccReachesTheRecipients)
{
    const QString out = dir.filePath(u"received.eml"_s);
    ASSERT_NO_FATAL_FAILURE(startWithAioSmtpd(out));

    struct Case {
        const char *name;
        QByteArray input;
        QByteArray envelope;
        QByteArray header; // after the Date:, Message-ID: and From: added on top
    };
    const std::vector<Case> cases = {
        {"obsolete blank before the colon", "To: ann@example.com\nBcc : secret@example.com\nSubject: One\n\nbody\n",
         "robot@example.com\nann@example.com\nsecret@example.com", "To: ann@example.com\r\nSubject: One\r\n\r\n"},
        {"folded, any case, a tab before the colon; Resent-Bcc folded too",
         "To: ann@example.com\r\nbCC\t:\r\n secret@example.com\r\nResent-Bcc: resent@example.com,\r\n"
         "\tresent2@example.com\r\nSubject: Two\r\n\r\nbody\r\n",
         "robot@example.com\nann@example.com\nsecret@example.com", "To: ann@example.com\r\nSubject: Two\r\n\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Arrived mail =
            deliverBySendmail(env, dir.path(), out, {u"-t"_s, u"-i"_s, u"-f"_s, u"robot@example.com"_s}, c.input);
        EXPECT_EQ(mail.envelope, c.envelope);
        EXPECT_TRUE(mail.header.endsWith(QByteArray("From: robot@example.com\r\n" + c.header)))
            << mail.header.toStdString();
        // No field of that name (the random Message-ID may hold the letters).
        const QRegularExpression bccField(u"^(resent-)?bcc\\s*:"_s, QRegularExpression::CaseInsensitiveOption |
                                                                        QRegularExpression::MultilineOption);
        EXPECT_FALSE(bccField.match(QString::fromLatin1(mail.header)).hasMatch()) << mail.header.toStdString();
        EXPECT_FALSE(mail.header.contains("secret") || mail.header.contains("resent")) << mail.header.toStdString();
        EXPECT_EQ(mail.body, "body\r\n");
    }
}

// A message that went to one of its recipients while the other was busy; the program is killed
// (-9) before the next attempt. The next run sends to the waiting recipient alone: nobody gets a
// second copy.
TEST_F(Sending, KillNineBetweenTheAttemptsOfAPartlyDeliveredMessageSendsNoSecondCopy)
{
    SmtpSink sink;
    sink.busyRecipients = {"<bob@example.com>"};
    configureTestAccount(dir.path(), u"127.0.0.1"_s, sink.serverPort());
    chooseChannels(dir.path(), mailSMTP, smsNONE);
    IniFile ini(settingsFilePath(dir.path()));
    ini.writeInteger(u"MainTimer", u"TimerInterval", 1500);
    ini.save();
    ASSERT_TRUE(startServer());

    QDBusConnection client = bus.connect(u"client"_s);
    BusSignals events(client, Automation::ObjectPath, Automation::QueueInterfaceName);
    const ProgramResult mail = send({u"mail"_s, u"ann@example.com, bob@example.com"_s, u"Both"_s, u"<p>x</p>"_s});
    ASSERT_EQ(mail.exitCode, 0) << mail.standardError.toStdString();
    // AttemptFailed comes once the attempt's outcome is on disk.
    const auto failedOnce = [&] {
        const QStringList seen = events.summary();
        return std::any_of(seen.begin(), seen.end(), [](const QString &e) { return e.startsWith(u"AttemptFailed"_s); });
    };
    ASSERT_TRUE(waitFor(failedOnce)) << server.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(server.processId()), SIGKILL);
    ASSERT_TRUE(server.waitForFinished(ProcessWaitMs));
    ASSERT_EQ(sink.received.size(), 1);
    EXPECT_EQ(sink.received[0].to, QList<QByteArray>{"<ann@example.com>"});

    sink.busyRecipients.clear();
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(waitFor([&] { return storedRows(dir.path()).empty() && sink.received.size() >= 2; }))
        << server.readAllStandardError().toStdString();
    ASSERT_EQ(sink.received.size(), 2);
    EXPECT_EQ(sink.received[1].to, QList<QByteArray>{"<bob@example.com>"});
    EXPECT_EQ(messageInfo(client, 1).value(u"state"_s), u"delivered"_s);
}

// A server that takes two recipients per transaction: the message to five goes in three. The
// program dies (-9) while the third waits for its answer: the first two transactions' recipients
// are on disk and never get a second copy. Dying again in the next attempt holds the message
// with the reason, so it cannot take the program down a third time; released, it goes to the
// last recipient alone.
TEST_F(Sending, KillNineInALaterTransactionRepeatsOnlyThatOneAndTwoDeathsHoldTheMessage)
{
    SmtpSink sink;
    sink.recipientsPerTransaction = 2;
    sink.holdMessages = true;
    int arrived = 0;
    sink.onHeld = [&] {
        if (++arrived < 3)
            QTimer::singleShot(0, &sink, [&] { sink.release(); });
        else
            ::kill(static_cast<pid_t>(server.processId()), SIGKILL);
    };
    configureTestAccount(dir.path(), u"127.0.0.1"_s, sink.serverPort());
    chooseChannels(dir.path(), mailSMTP, smsNONE);
    IniFile ini(settingsFilePath(dir.path()));
    ini.writeInteger(u"MainTimer", u"TimerInterval", 1000);
    ini.save();
    ASSERT_TRUE(startServer());
    const ProgramResult mail =
        send({u"mail"_s, u"a@example.com, b@example.com, c@example.com, d@example.com, e@example.com"_s, u"Five"_s,
              u"<p>x</p>"_s});
    ASSERT_EQ(mail.exitCode, 0) << mail.standardError.toStdString();

    // The sink answers in this process: its event loop runs while the test waits.
    const auto ended = [&] { return server.state() == QProcess::NotRunning; };
    ASSERT_TRUE(waitFor(ended)) << "not killed in the third transaction";
    sink.dropHeld();
    ASSERT_EQ(sink.received.size(), 2);
    std::vector<parcelwick::queue::QueueRow> rows = storedRows(dir.path());
    ASSERT_EQ(rows.size(), 1u);
    QStringList marked;
    for (const auto &mark : rows[0].recipientMarks)
        marked << QString::fromUtf8(mark.address);
    EXPECT_EQ(marked, (QStringList{u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s, u"d@example.com"_s}));
    EXPECT_EQ(rows[0].unfinishedAttempts, 1);

    // The second death, in the next attempt (to e alone).
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(waitFor(ended)) << "not killed in the second attempt";
    sink.dropHeld();
    EXPECT_EQ(arrived, 4);

    ASSERT_TRUE(startServer());
    QDBusConnection client = bus.connect(u"client"_s);
    const QVariantMap held = messageInfo(client, 1);
    EXPECT_EQ(held.value(u"state"_s), u"held"_s);
    EXPECT_EQ(held.value(u"hold_reason"_s),
              u"Parcelwick stopped twice while sending it; see the journal or a core dump"_s);
    sink.holdMessages = false;
    const ProgramResult release = send({u"release"_s, u"1"_s});
    ASSERT_EQ(release.exitCode, 0) << release.standardError.toStdString();
    ASSERT_TRUE(waitFor([&] { return messageInfo(client, 1).value(u"state"_s) == u"delivered"_s; }))
        << server.readAllStandardError().toStdString();
    ASSERT_EQ(sink.received.size(), 3);
    EXPECT_EQ(sink.received[0].to, (QList<QByteArray>{"<a@example.com>", "<b@example.com>"}));
    EXPECT_EQ(sink.received[1].to, (QList<QByteArray>{"<c@example.com>", "<d@example.com>"}));
    EXPECT_EQ(sink.received[2].to, QList<QByteArray>{"<e@example.com>"});
}
