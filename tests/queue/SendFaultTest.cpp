// A failing peer through the whole send cycle: a mail server or an SMS gateway that refuses,
// drops, stalls, floods or lies ends one attempt within the time-outs, the row stays queued, and
// the program goes on as its rules say.
#include "config/IniFile.h"
#include "config/MailConfig.h"
#include "config/PromoSMSConfig.h"
#include "log/ISQLiteLogger.h"
#include "queue/MessageProvider.h"

#include "support/HttpTestServer.h"
#include "support/LogFile.h"
#include "support/ScriptedPrompter.h"
#include "support/ScriptedSmtpServer.h"
#include "support/SendOutcome.h"
#include "support/TestAccount.h"
#include "support/TestCertificates.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace parcelwick::config;
using namespace parcelwick::channels;
using namespace parcelwick::protocol;

using namespace Qt::StringLiterals;

namespace {
const QByteArray Reset = ScriptedSmtpServer::Reset;
const QByteArray Silence = ScriptedSmtpServer::Silence;

using Step = ScriptedSmtpServer::Step;

// The dialogue of a good server; a case replaces the reply of one step.
QList<Step> dialogue(const QByteArray &step = {}, const QByteArray &reply = {})
{
    QList<Step> steps = {{"EHLO", "250-test\r\n250 AUTH PLAIN\r\n"},
                         {"AUTH PLAIN", "235 ok\r\n"},
                         {"MAIL FROM:", "250 ok\r\n"},
                         {"RCPT TO:", "250 ok\r\n"},
                         {"DATA", "354 go on\r\n"},
                         {".", "250 queued\r\n"}};
    for (Step &s : steps) {
        if (s.prefix == step)
            s.reply = reply;
    }
    return steps;
}

const QByteArray ClosingDown = "421 4.3.2 closing down\r\n";

class SendFault : public ::testing::Test {
protected:
    void configureMail(quint16 port, bool implicitTls = false, const QString &caFile = {})
    {
        configureTestAccount(dir.path(), u"127.0.0.1"_s, port, implicitTls, caFile);
        chooseChannels(dir.path(), mailSMTP, smsPromo, gateway.url(u"/promo"_s));
    }
    TMessageProvider &start(const SenderTimeouts &timeouts)
    {
        provider = std::make_unique<TMessageProvider>(dir.path(), prompter);
        provider->setSenderTimeouts(timeouts);
        return *provider;
    }

    QTemporaryDir dir;
    ScriptedPrompter prompter;
    HttpTestServer gateway;
    std::unique_ptr<TMessageProvider> provider;
};

// Generous limits for the cases that do not wait for one, so a loaded machine cannot turn them
// into time-outs; short ones where the fault is the wait.
constexpr SmtpTimeouts Patient{20000, 20000};
constexpr SmtpTimeouts Short{500, 500};

struct SmtpFault {
    const char *name;
    QByteArray greeting;
    QList<Step> steps;
    const char *logged; // part of the logged error; "|" separates alternatives
    SmtpTimeouts timeouts = Patient;
    enum Server { Scripted, Refused, TlsForOtherHost, TlsGarbage } server = Scripted;
};

QList<SmtpFault> smtpFaults()
{
    QList<SmtpFault> faults = {
        {"Refused", {}, {}, "Connection refused", Patient, SmtpFault::Refused},
        {"ResetAfterGreeting", "220 ready\r\n", {{"EHLO", Reset}}, "closed", Patient},
        // A reset that comes before the socket has seen its connection made is not reported by
        // the socket, and the connect time-out ends the attempt; one that comes after it is.
        {"ResetOnAccept", Reset, {}, "within 0.5 s while connecting|closed", Short},
        {"SilenceAfterConnect", Silence, {}, "within 0.5 s", Short},
        {"SilenceInData", "220 ready\r\n", dialogue(".", Silence), "within 0.5 s", Short},
        {"ResetInData", "220 ready\r\n", dialogue("DATA", "354 go on\r\n" + Reset), "closed", Patient},
        {"ReplyLineOf1MB", "220 " + QByteArray(1024 * 1024, 'x') + "\r\n", {}, "long", Patient},
        {"GarbageInsteadOfTls", "garbage, not a TLS record\r\n", {}, "SSL handshake", Patient, SmtpFault::TlsGarbage},
        {"CertificateForAnotherHost", "220 ready\r\n", dialogue(), "not accepted", Patient, SmtpFault::TlsForOtherHost},
        {"ClosingAtGreeting", ClosingDown, {}, "421", Patient},
        // A multi-line reply that never ends is cut off: memory stays bounded.
        {"EndlessMultiLineReply",
         QByteArray("220-more\r\n").repeated(5000) + "220 done\r\n",
         {},
         "more than 1000 lines",
         Patient},
        // Bytes that are not UTF-8 reach the log as replacement characters, never raw.
        {"GarbageGreeting",
         "421 \xff\xfe\xc3 closing\r\n",
         {},
         "421 \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd closing",
         Patient},
    };
    const std::pair<const char *, QByteArray> closing[] = {
        {"ClosingAfterEhlo", "EHLO"},       {"ClosingAfterAuth", "AUTH PLAIN"}, {"ClosingAfterMailFrom", "MAIL FROM:"},
        {"ClosingAfterRcptTo", "RCPT TO:"}, {"ClosingAfterData", "DATA"},       {"ClosingAfterEndOfData", "."}};
    for (const auto &[name, step] : closing)
        faults.append({name, "220 ready\r\n", dialogue(step, ClosingDown), "421", Patient});
    return faults;
}

// Bytes this process has read so far, from any file or socket (/proc/self/io).
qint64 bytesReadSoFar()
{
    QFile io(u"/proc/self/io"_s);
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return 0;
}

class SmtpFaultCase : public SendFault, public ::testing::WithParamInterface<SmtpFault> {};

TEST_P(SmtpFaultCase, EndsInOneLoggedFailureAndTheRowGoesRoundWithItsStatusRaised)
{
    const SmtpFault &c = GetParam();
    ScriptedSmtpServer server(c.greeting, c.steps);
    quint16 port = server.serverPort();
    std::unique_ptr<TestCertificates> certificates;
    if (c.server == SmtpFault::Refused) {
        server.close(); // nothing listens on the port any more
    } else if (c.server == SmtpFault::TlsForOtherHost) {
        certificates = std::make_unique<TestCertificates>(u"other.example"_s);
        ASSERT_TRUE(certificates->isValid()) << certificates->error().toStdString();
        server.setTls(*certificates);
    }
    const bool implicitTls = c.server == SmtpFault::TlsForOtherHost || c.server == SmtpFault::TlsGarbage;
    configureMail(port, implicitTls, certificates ? certificates->caFile() : QString());
    start({c.timeouts, {20000, 20000}});
    provider->AppendMsg(MsgKind::Email, 0, u"<p>hello</p>"_s, u"ann@example.com"_s, u"Subject"_s, {});
    provider->AppendMsg(MsgKind::Sms, 0, u"text"_s, u"600100200"_s, {}, {});
    gateway.setAnswer(HttpTestServer::json(R"({"response":{"status":0}})"));

    provider->SendTimerTick();
    EXPECT_EQ(queueSummary(provider->msgTable()), (QStringList{u"600100200:0"_s, u"ann@example.com:1"_s}));
    const QList<QVariantList> rows = loggedAttempts(dir.path());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][1].toInt(), statERR);
    const QString text = rows[0][2].toString();
    const QStringList expected = QString::fromUtf8(c.logged).split(u'|');
    EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [&](const QString &e) { return text.contains(e); }))
        << text.toStdString();
    if (c.server == SmtpFault::TlsForOtherHost) {
        // Every message would meet the same certificate: e-mail pauses, told once, and the
        // text says which line would trust it.
        EXPECT_TRUE(provider->mailPaused());
        ASSERT_EQ(prompter.errors.size(), 1);
        EXPECT_TRUE(prompter.errors[0].contains(u"TLSFingerprint="_s)) << prompter.errors[0].toStdString();
    } else {
        EXPECT_TRUE(prompter.errors.isEmpty()) << prompter.errors.join(u'\n').toStdString();
    }

    // The program goes on: the next tick sends the next row.
    EXPECT_TRUE(provider->TimerWorking());
    provider->SendTimerTick();
    EXPECT_EQ(queueSummary(provider->msgTable()), QStringList{u"ann@example.com:1"_s});
    EXPECT_EQ(gateway.requests.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, SmtpFaultCase, ::testing::ValuesIn(smtpFaults()),
                         [](const auto &param) { return std::string(param.param.name); });

// Attachments that are no files, and a server that hangs up in the middle of a large one: the
// attempt ends at once with the reason logged, and the row goes round.
TEST_F(SendFault, AttachmentFaultsEndTheAttemptAtOnce)
{
    QTemporaryDir files;
    const QString fifo = files.filePath(u"fifo"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString large = files.filePath(u"large.bin"_s);
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(64LL * 1024 * 1024)); // sparse: costs no disk
    }
    const struct {
        const char *what;
        QString attachment;
        QList<Step> steps;
        const char *logged;
        bool connects;
    } cases[] = {
        {"a device", u"/dev/zero"_s, dialogue(), "not a file", false},
        {"a FIFO without a writer", fifo, dialogue(), "not a file", false},
        {"a folder", files.path(), dialogue(), "it is a folder", false},
        {"a hang-up during a large attachment", large, dialogue("DATA", "354 go on\r\n" + Reset), "closed", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSmtpServer server("220 ready\r\n", c.steps);
        int connections = 0;
        QObject::connect(&server, &QTcpServer::newConnection, [&] { ++connections; });
        configureMail(server.serverPort());
        start({Patient, {20000, 20000}});
        provider->AppendMsg(MsgKind::EmailWithAttachments, 0, u"<p>hello</p>"_s, u"ann@example.com"_s, u"Subject"_s,
                            c.attachment);
        const qint64 readBefore = bytesReadSoFar();
        provider->SendTimerTick();
        // The file is not read on into a connection that is gone (64 MB were there to read).
        EXPECT_LT(bytesReadSoFar() - readBefore, 16LL * 1024 * 1024);
        EXPECT_EQ(queueSummary(provider->msgTable()), QStringList{u"ann@example.com:1"_s});
        const QList<QVariantList> rows = loggedAttempts(dir.path());
        ASSERT_FALSE(rows.isEmpty());
        const QString text = rows.last()[2].toString();
        EXPECT_TRUE(text.contains(QLatin1StringView(c.logged))) << text.toStdString();
        if (!c.connects) {
            EXPECT_TRUE(text.contains(c.attachment)) << text.toStdString();
        }
        EXPECT_EQ(connections > 0, c.connects);
        provider.reset();
        QFile::remove(dir.filePath(u"PWTable.journal"_s));
        QFile::remove(dir.filePath(u"PWTable.dat"_s));
    }
}

struct GatewayFault {
    const char *name;
    HttpTestServer::Answer answer;
    const char *error; // part of the reported error
    HttpTimeouts timeouts = {20000, 20000};
};

std::string nested(int depth)
{
    return R"({"response":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

const GatewayFault GatewayFaults[] = {
    {"Silence", HttpTestServer::Answer{200, "OK", {}, {}, true}, "no answer from 127.0.0.1 within 0.5 s", {20000, 500}},
    {"TricklingBody",
     HttpTestServer::Answer{200, "OK", {}, R"({"response":{"status":0}})", false, 100},
     "no answer from 127.0.0.1 within 0.5 s",
     {20000, 500}},
    {"Body100MB", HttpTestServer::Answer{200, "OK", {}, {}, false, 0, 100LL * 1024 * 1024},
     "larger than 4194304 bytes"},
    {"InvalidUtf8", HttpTestServer::json("\xff\xfe\xc3\x28{\"response\":{\"status\":0}}"), "not a JSON object"},
    {"NestedAMillionDeep", HttpTestServer::json(QByteArray::fromStdString(nested(1000000))), "response"},
    {"RedirectLoop", HttpTestServer::Answer{307, "Temporary Redirect", {{"Location", "/promo"}}, {}, false},
     "redirected more than 10 times"},
};

class GatewayFaultCase : public SendFault, public ::testing::WithParamInterface<std::tuple<GatewayFault, bool>> {};

// With a user, the error is shown and the row waits where it is until sending is resumed; without
// one, nobody would resume it, so the attempt counts as failed and is logged.
TEST_P(GatewayFaultCase, EndsWithAnErrorThatPausesWithAUserOrMovesTheRowOnWithout)
{
    const auto &[c, attended] = GetParam();
    prompter.attended = attended;
    configureMail(1);
    gateway.setAnswer(c.answer);
    start({{20000, 20000}, c.timeouts});
    provider->AppendMsg(MsgKind::Sms, 0, u"text"_s, u"600100200"_s, {}, {});
    provider->AppendMsg(MsgKind::Sms, 0, u"text"_s, u"600100300"_s, {}, {});

    provider->SendTimerTick();
    EXPECT_FALSE(gateway.requests.isEmpty());
    ASSERT_EQ(prompter.errors.size(), 1);
    EXPECT_TRUE(prompter.errors[0].contains(QLatin1StringView(c.error))) << prompter.errors[0].toStdString();
    const QList<QVariantList> rows = loggedAttempts(dir.path());
    if (attended) {
        EXPECT_EQ(queueSummary(provider->msgTable()),
                  (QStringList{u"600100200:0"_s, u"600100300:0"_s})); // left as it was
        EXPECT_TRUE(rows.isEmpty());
    } else {
        EXPECT_EQ(queueSummary(provider->msgTable()), (QStringList{u"600100300:0"_s, u"600100200:1"_s}));
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0][1].toInt(), statERR);
        EXPECT_TRUE(rows[0][2].toString().contains(QLatin1StringView(c.error))) << rows[0][2].toString().toStdString();
    }
    // With a user, sending waits for them; without one it goes on by itself.
    EXPECT_EQ(provider->TimerWorking(), !attended);
}

INSTANTIATE_TEST_SUITE_P(Table, GatewayFaultCase,
                         ::testing::Combine(::testing::ValuesIn(GatewayFaults), ::testing::Bool()),
                         [](const auto &param) {
                             return std::string(std::get<0>(param.param).name) +
                                    (std::get<1>(param.param) ? "WithUser" : "Headless");
                         });
} // namespace
