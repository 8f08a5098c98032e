// Named SMTP accounts, the choice of one by the envelope sender, fallback relays and the second
// SMS gateway, through the provider's send cycle with real SMTP and HTTP peers on loopback.
#include "channels/FallbackChannel.h"
#include "config/IniFile.h"
#include "config/MailConfig.h"
#include "config/SerwerSMSConfig.h"
#include "queue/MessageProvider.h"

#include "support/HttpTestServer.h"
#include "support/LogFile.h"
#include "support/ScriptedPrompter.h"
#include "support/SendOutcome.h"
#include "support/SmtpSink.h"
#include "support/TestAccount.h"

#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parcelwick::channels;
using namespace parcelwick::config;
using namespace parcelwick::queue;
using namespace parcelwick::protocol;

using namespace Qt::StringLiterals;

namespace {

// A port on loopback where nothing listens: a relay that is down.
quint16 deadPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort(); // closed when probe goes
}

class AccountRoutes : public ::testing::Test {
protected:
    // [SMTP] sends through `work`, [SMTP:personal] through `personal`, [SMTP:backup] through
    // `backup`; every login is taken (InsecureLogin over the plain test line).
    void configure(const QString &fallbacks = {}, quint16 workPort = 0)
    {
        configureTestAccount(dir.path(), u"127.0.0.1"_s, workPort ? workPort : work.serverPort());
        chooseChannels(dir.path(), mailSMTP, smsPromo, gateway.url(u"/promo"_s));
        {
            TMailConfig config(settingsFilePath(dir.path()));
            config.setSenderEmail(u"me@work.example"_s);
            config.setFallbackAccounts(fallbacks);
            config.Save();
        }
        addAccount(u"personal"_s, personal.serverPort(), u"me@home.example"_s, u"*@family.example, dad@old.example"_s);
        addAccount(u"backup"_s, backup.serverPort(), u"relay@backup.example"_s);
        IniFile ini(settingsFilePath(dir.path()));
        ini.writeInteger(u"MainTimer", u"MaxRetryDelay", 0);
        ini.writeInteger(u"MainTimer", u"HoldAfterPermanent", 0);
        ini.save();
    }
    void addAccount(const QString &name, quint16 port, const QString &address, const QString &senders = {},
                    bool rewriteSender = false)
    {
        TMailConfig config(settingsFilePath(dir.path()), name);
        config.setSMTPHost(u"127.0.0.1"_s);
        config.setSMTPPort(port);
        config.setInsecureLogin(true);
        config.setSMTPUser(u"user"_s);
        config.setSMTPPass(u"secret"_s);
        config.setSenderEmail(address);
        config.setSenders(senders);
        config.setRewriteSender(rewriteSender);
        config.Save();
    }
    TMessageProvider &start()
    {
        provider = std::make_unique<TMessageProvider>(dir.path(), prompter);
        provider->setSenderTimeouts({{5000, 5000}, {5000, 5000}});
        return *provider;
    }
    qint64 queueRaw(const QString &sender, const QString &to = u"ann@example.com"_s)
    {
        return provider->appendRawMail("Subject: hi\r\n\r\nbody\r\n", sender, {to});
    }
    QStringList logTexts() const
    {
        QStringList texts;
        for (const QVariantList &row : loggedAttempts(dir.path()))
            texts << row[2].toString();
        return texts;
    }

    QTemporaryDir dir;
    ScriptedPrompter prompter;
    SmtpSink work;
    SmtpSink personal;
    SmtpSink backup;
    HttpTestServer gateway;
    std::unique_ptr<TMessageProvider> provider;
};
} // namespace

// The envelope sender chooses the account: PersonalEmail, then a Senders address or pattern;
// anything else, a local sender and the null sender go through the default account.
TEST_F(AccountRoutes, TheEnvelopeSenderChoosesTheAccount)
{
    const struct {
        const char *sender;
        bool personal; // else the default account's server
        const char *account;
    } cases[] = {
        {"me@home.example", true, "personal"},
        {"ME@Home.Example", true, "personal"},
        {"kid@family.example", true, "personal"},
        {"dad@old.example", true, "personal"},
        {"me@work.example", false, "default"},
        {"someone@else.example", false, "default"},
        {"family.example@else.example", false, "default"},
        {"root", false, "default"},
        {"", false, "default"},
        {"<>", false, "default"},
    };
    configure();
    start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sender);
        SmtpSink &relay = c.personal ? personal : work;
        const qsizetype before = relay.received.size();
        const qint64 id = queueRaw(QString::fromUtf8(c.sender));
        EXPECT_EQ(provider->messageInfo(id).account, QString::fromLatin1(c.account)); // planned
        provider->SendTimerTick();
        ASSERT_EQ(relay.received.size(), before + 1);
        EXPECT_TRUE(provider->msgTable().isEmpty());
        EXPECT_TRUE(logTexts().constLast().endsWith(u"[account: %1]"_s.arg(QString::fromLatin1(c.account))))
            << logTexts().constLast().toStdString();
        EXPECT_EQ(provider->messageInfo(id).account, QString::fromLatin1(c.account)); // used
    }
    EXPECT_EQ(work.received.size() + personal.received.size(), std::size(cases));
    EXPECT_TRUE(backup.received.isEmpty());
}

// A caller that names the account (QueueMailVia) gets it, whatever the sender; the message is
// from that account's address. The name survives a restart with the queue.
TEST_F(AccountRoutes, ANamedAccountIsUsedAndKeptWithTheQueuedRow)
{
    configure();
    start();
    const qint64 id = provider->appendMail(u"<p>hi</p>"_s, u"ann@example.com"_s, u"S"_s, {}, u"personal"_s);
    provider->SaveMsgTable();
    provider.reset();
    start(); // replays what the disk holds
    ASSERT_EQ(provider->msgTable().rowCount(), 1);
    EXPECT_EQ(provider->msgTable().row(0).account, "personal");
    provider->SendTimerTick();
    ASSERT_EQ(personal.received.size(), 1);
    EXPECT_EQ(personal.received[0].from, "<me@home.example>");
    EXPECT_TRUE(work.received.isEmpty());
    EXPECT_EQ(provider->messageInfo(id).account, u"personal"_s);
}

// The default relay fails for a reason that is not the message's: the same attempt goes on
// through the fallback, one log row each; the message keeps its sender unless the fallback
// account asks to rewrite it.
TEST_F(AccountRoutes, ARelayThatFailsGivesWayToTheFallbackInTheSameAttempt)
{
    const struct {
        const char *name;
        bool down;           // nothing listens at the default account's port
        QByteArray mailFrom; // else: its answer to MAIL FROM
        bool rewrite;
    } cases[] = {
        {"relay down", true, {}, false},
        {"451 to MAIL FROM", false, "451 4.3.0 try again later", false},
        {"relay down, sender rewritten", true, {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        backup.received.clear();
        dir.remove();
        ASSERT_TRUE(QDir().mkpath(dir.path()));
        configure(u"backup"_s, c.down ? deadPort() : 0);
        if (c.rewrite)
            addAccount(u"backup"_s, backup.serverPort(), u"relay@backup.example"_s, {}, true);
        work.mailFromReply = c.mailFrom;
        start();
        const qint64 id = provider->appendMail(u"<p>hi</p>"_s, u"ann@example.com"_s, u"S"_s, {});
        provider->SendTimerTick();
        EXPECT_TRUE(provider->msgTable().isEmpty());
        ASSERT_EQ(backup.received.size(), 1);
        // Each try's row is tied to the message.
        EXPECT_EQ(LogFile(logFilePath(dir.path())).rows(u"SELECT MESSAGE_ID FROM MESSAGE_LOG ORDER BY LOG_ID"_s),
                  (QList<QVariantList>{{id}, {id}}));
        EXPECT_EQ(backup.received[0].from, c.rewrite ? "<relay@backup.example>" : "<me@work.example>");
        EXPECT_TRUE(backup.received[0].data.contains("me@work.example")); // the From: stays
        const QList<QVariantList> rows = loggedAttempts(dir.path());
        ASSERT_EQ(rows.size(), 2);
        EXPECT_EQ(rows[0][1].toInt(), statERR);
        EXPECT_TRUE(rows[0][2].toString().endsWith(u"[account: default]"_s));
        EXPECT_EQ(rows[1][1].toInt(), statOK);
        EXPECT_TRUE(rows[1][2].toString().endsWith(u"[account: backup]"_s));
        EXPECT_FALSE(provider->mailPaused());
        provider.reset();
        work.mailFromReply.clear();
    }
}

// A refusal of the message or its recipients would meet it anywhere: no fallback is tried.
TEST_F(AccountRoutes, ARefusalOfTheRecipientIsNotTriedElsewhere)
{
    configure(u"backup"_s);
    start();
    work.refusedRecipients = {"<ann@example.com>"};
    provider->appendMail(u"<p>hi</p>"_s, u"ann@example.com"_s, u"S"_s, {});
    provider->SendTimerTick();
    EXPECT_TRUE(backup.received.isEmpty());
    EXPECT_EQ(queueSummary(provider->msgTable()), QStringList{u"ann@example.com:1"_s});
    ASSERT_EQ(logTexts().size(), 1);
    EXPECT_TRUE(logTexts()[0].contains(u"550"_s));
}

// An account whose login is refused pauses alone: the attempt goes on through the fallback, and
// later messages pass over the paused account until sending is resumed.
TEST_F(AccountRoutes, ARefusedAccountPausesAloneAndIsPassedOver)
{
    configure(u"backup"_s);
    start();
    work.loginReply = "535 5.7.8 Authentication credentials invalid";
    provider->appendMail(u"<p>1</p>"_s, u"ann@example.com"_s, u"S"_s, {});
    provider->appendMail(u"<p>2</p>"_s, u"bob@example.com"_s, u"S"_s, {});
    const qint64 third = queueRaw(u"me@home.example"_s);
    provider->SendTimerTick();
    provider->SendTimerTick();
    provider->SendTimerTick();
    EXPECT_TRUE(provider->msgTable().isEmpty());
    EXPECT_FALSE(provider->mailPaused());
    EXPECT_TRUE(provider->pausedAccounts().contains(u"smtp:default"_s));
    ASSERT_EQ(prompter.errors.size(), 1);
    EXPECT_TRUE(prompter.errors[0].contains(u"The account default refused the login"_s))
        << prompter.errors[0].toStdString();
    EXPECT_EQ(backup.received.size(), 2);
    EXPECT_EQ(personal.received.size(), 1);
    EXPECT_EQ(provider->messageInfo(third).account, u"personal"_s);
    // The refused login once, then the backup twice and the personal account once.
    EXPECT_EQ(logTexts().size(), 4);

    // Without a fallback a message of the paused account waits, and the others go on.
    provider.reset();
    dir.remove();
    ASSERT_TRUE(QDir().mkpath(dir.path()));
    prompter.errors.clear();
    configure();
    start();
    provider->appendMail(u"<p>1</p>"_s, u"ann@example.com"_s, u"S"_s, {});
    queueRaw(u"me@home.example"_s);
    provider->appendMail(u"<p>3</p>"_s, u"cid@example.com"_s, u"S"_s, {});
    for (int i = 0; i < 4; ++i)
        provider->SendTimerTick();
    EXPECT_EQ(queueSummary(provider->msgTable()), (QStringList{u"cid@example.com:0"_s, u"ann@example.com:1"_s}));
    EXPECT_EQ(logTexts().size(), 2); // the refusal, and the personal account's mail
    work.loginReply.clear();
    provider->resumeChannels();
    provider->SendTimerTick();
    provider->SendTimerTick();
    EXPECT_TRUE(provider->msgTable().isEmpty());
}

// With SMSFallback, an SMS the chosen gateway cannot take (a server error, no connection, a
// refused account) goes through the other gateway in the same attempt; a refusal of the number
// does not.
TEST_F(AccountRoutes, AnSmsGoesThroughTheSecondGatewayWhenTheFirstFails)
{
    const struct {
        const char *name;
        HttpTestServer::Answer promo;
        bool viaSerwer;
    } cases[] = {
        {"503", HttpTestServer::json(R"({"error":"down"})", 503, "Service Unavailable"), true},
        {"login refused", HttpTestServer::json(R"({"response":{"status":"400"}})"), true},
        {"number refused", HttpTestServer::json(R"({"response":{"status":"200"}})"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dir.remove();
        ASSERT_TRUE(QDir().mkpath(dir.path()));
        configure();
        {
            TMailConfig config(settingsFilePath(dir.path()));
            config.setSMSFallback(smsSerwer);
            config.Save();
            TSerwerSMSConfig serwer(settingsFilePath(dir.path()));
            serwer.setRESTServer(gateway.url(u"/serwer"_s));
            serwer.Save();
        }
        gateway.requests.clear();
        gateway.setHandler([&c](const HttpTestServer::Request &request) {
            return request.target == "/promo" ? c.promo : HttpTestServer::json(R"({"success":true})");
        });
        start();
        const qint64 id = provider->AppendMsg(MsgKind::Sms, 0, u"text"_s, u"600100200"_s, {}, {});
        provider->SendTimerTick();
        EXPECT_EQ(provider->msgTable().isEmpty(), c.viaSerwer);
        ASSERT_EQ(gateway.requests.size(), c.viaSerwer ? 2 : 1);
        const QStringList texts = logTexts();
        ASSERT_EQ(texts.size(), c.viaSerwer ? 2 : 1);
        EXPECT_TRUE(texts[0].endsWith(u"[account: PromoSMS]"_s)) << texts[0].toStdString();
        if (c.viaSerwer) {
            EXPECT_TRUE(texts[1].endsWith(u"[account: SerwerSMS]"_s));
            EXPECT_EQ(provider->messageInfo(id).account, u"SerwerSMS"_s);
        }
        EXPECT_TRUE(prompter.errors.isEmpty() || QByteArray(c.name) == "login refused");
        EXPECT_FALSE(provider->smsPaused());
        provider.reset();
        prompter.errors.clear();
    }
}

namespace {
// A try of a route as a test scripts it.
struct ScriptedTry final : Channel {
    explicit ScriptedTry(std::function<AttemptResult(const QueuedMessage &)> answer)
        : m_answer(std::move(answer))
    {
    }
    AttemptResult deliver(const QueuedMessage &message) override { return m_answer(message); }
    void saveSettings() override {}
    std::function<AttemptResult(const QueuedMessage &)> m_answer;
};
} // namespace

// A try that delivered to some recipients before its relay failed: the next account is asked
// only for the others, and the attempt's recipients are both tries'.
TEST(FallbackChannel, RecipientsAnEarlierTryFinishedAreNotAskedAgain)
{
    QList<QStringList> asked;
    const auto step = [&](const QString &key, bool first) {
        return RouteStep{key, key, [&asked, first] {
                             return std::make_unique<ScriptedTry>([&asked, first](const QueuedMessage &m) {
                                 asked.append(m.doneRecipients);
                                 AttemptResult r;
                                 if (first) {
                                     r.relayFault = true;
                                     r.recipients = {{u"a@x"_s, RecipientOutcome::Verdict::Delivered, {}},
                                                     {u"b@x"_s, RecipientOutcome::Verdict::RefusedForGood, u"550"_s}};
                                     return r;
                                 }
                                 EXPECT_TRUE(m.partlyDelivered);
                                 r.delivered = true;
                                 r.recipients = {{u"c@x"_s, RecipientOutcome::Verdict::Delivered, {}}};
                                 return r;
                             });
                         }};
    };
    std::vector<RouteStep> steps;
    steps.push_back(step(u"smtp:paused"_s, true));
    steps.push_back(step(u"smtp:first"_s, true));
    steps.push_back(step(u"smtp:second"_s, false));
    FallbackChannel route(std::move(steps), {u"smtp:paused"_s});
    QueuedMessage message;
    message.doneRecipients = {u"z@x"_s};
    const AttemptResult result = route.deliver(message);
    EXPECT_TRUE(result.delivered);
    ASSERT_EQ(asked.size(), 2); // the paused account is passed over
    EXPECT_EQ(asked[0], QStringList{u"z@x"_s});
    EXPECT_EQ(asked[1], (QStringList{u"z@x"_s, u"a@x"_s, u"b@x"_s}));
    EXPECT_EQ(result.recipients.size(), 3);
}
