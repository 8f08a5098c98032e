#include "config/IniFile.h"
#include "config/MailConfig.h"
#include "config/PromoSMSConfig.h"
#include "config/SerwerSMSConfig.h"
#include "log/ISQLiteLogger.h"
#include "queue/MessageProvider.h"
#include "queue/QueueError.h"
#include "queue/RetryPolicy.h"

#include "support/FailingFlushes.h"
#include "support/Files.h"
#include "support/HttpTestServer.h"
#include "support/LogFile.h"
#include "support/ScriptedPrompter.h"
#include "support/SendOutcome.h"
#include "support/SmtpSink.h"
#include "support/TestAccount.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <optional>

#include <gtest/gtest.h>

using namespace parcelwick::config;
using namespace parcelwick::presentation;
using namespace parcelwick::queue;
using namespace parcelwick::protocol;

using namespace Qt::StringLiterals;

namespace {

struct Balloons : IBalloonSink {
    QStringList shown;
    void showBalloon(const QString &title, const QString &text, int timeoutMs) override
    {
        shown << u"%1|%2|%3"_s.arg(title, text).arg(timeoutMs);
    }
};

class ProviderSendCycle : public ::testing::Test {
protected:
    // Settings of a program that sends mail through the sink; an hour between ticks unless
    // the test wants the timer to pace the rounds.
    void configure(TMailChannel mail, TSMSChannel sms, int intervalMs = 3600000)
    {
        configureTestAccount(dir.path(), u"127.0.0.1"_s, sink.serverPort());
        chooseChannels(dir.path(), mail, sms, gateway.url(u"/promo"_s));
        TSerwerSMSConfig serwer(settingsFilePath(dir.path()));
        serwer.setRESTServer(gateway.url(u"/serwer"_s));
        serwer.Save();
        IniFile ini(settingsFilePath(dir.path()));
        ini.writeInteger(u"MainTimer", u"TimerInterval", intervalMs);
        // The plain rotation: no back-off, no holding (tests of those turn them on).
        ini.writeInteger(u"MainTimer", u"MaxRetryDelay", 0);
        ini.writeInteger(u"MainTimer", u"HoldAfterPermanent", 0);
        ini.save();
        // Both gateways take every message.
        gateway.setHandler([](const HttpTestServer::Request &request) {
            return HttpTestServer::json(request.target == "/promo" ? R"({"response":{"status":0}})"
                                                                   : R"({"success":true})");
        });
    }
    TMessageProvider &start()
    {
        provider = std::make_unique<TMessageProvider>(dir.path(), prompter, &balloons);
        provider->setSenderTimeouts({{5000, 5000}, {5000, 5000}});
        return *provider;
    }
    void queueMail(const QString &to)
    {
        provider->AppendMsg(MsgKind::Email, 0, u"<p>hello</p>"_s, to, u"Subject"_s, {});
    }
    // Two mails queued; the log table goes away while the first one waits for the sink's
    // answer, which then comes (delivered) or the connection breaks (failed).
    void breakTheLogDuringADelivery(bool delivered)
    {
        queueMail(u"ann@example.com"_s);
        queueMail(u"bob@example.com"_s);
        sink.holdMessages = true;
        sink.onHeld = [this, delivered] {
            EXPECT_EQ(LogFile(logFilePath(dir.path())).exec(u"DROP TABLE LOGS"_s), QString());
            QTimer::singleShot(0, [this, delivered] { delivered ? sink.release() : sink.dropHeld(); });
        };
    }

    // Turns back-off, holding and expiry on as given (configure() turns them off).
    void setRetry(int maxRetryDelaySeconds, int holdAfterPermanent, int expireAfterDays = 0)
    {
        IniFile ini(settingsFilePath(dir.path()));
        ini.writeInteger(u"MainTimer", u"MaxRetryDelay", maxRetryDelaySeconds);
        ini.writeInteger(u"MainTimer", u"HoldAfterPermanent", holdAfterPermanent);
        ini.writeInteger(u"MainTimer", u"ExpireAfterDays", expireAfterDays);
        ini.save();
    }
    // Every announcement of the provider, in order.
    void recordEvents()
    {
        QObject::connect(
            provider.get(), &TMessageProvider::attemptFailed,
            [this](qint64 id, int attempts, const QString &) { announced << u"failed %1 %2"_s.arg(id).arg(attempts); });
        QObject::connect(provider.get(), &TMessageProvider::messageDelivered,
                         [this](qint64 id) { announced << u"delivered %1"_s.arg(id); });
        QObject::connect(provider.get(), &TMessageProvider::messageHeld,
                         [this](qint64 id, const QString &) { announced << u"held %1"_s.arg(id); });
    }

    QTemporaryDir dir;
    ScriptedPrompter prompter;
    Balloons balloons;
    QStringList announced;
    qint64 now = 1'800'000'000'000; // the provider's clock, once a test sets it
    SmtpSink sink;
    HttpTestServer gateway;
    std::unique_ptr<TMessageProvider> provider;
};
} // namespace

struct DispatchCase {
    MsgKind typ;
    TMailChannel mail;
    TSMSChannel sms;
    const char *sentTo; // "smtp", a gateway's path, or nullptr: not sent
};

class SendCycleDispatch : public ProviderSendCycle, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(SendCycleDispatch, KindAndChannelDecideWhetherARowGoesOut)
{
    const DispatchCase c = GetParam();
    configure(c.mail, c.sms);
    start();
    provider->AppendMsg(c.typ, 0, u"<p>hello</p>"_s, u"ann@example.com"_s, u"Subject"_s, {});
    provider->SendTimerTick();
    if (c.sentTo) {
        EXPECT_TRUE(queueSummary(provider->msgTable()).isEmpty());
        if (QByteArray(c.sentTo) == "smtp") {
            ASSERT_EQ(sink.received.size(), 1);
            EXPECT_EQ(sink.received[0].to, QList<QByteArray>{"<ann@example.com>"});
        } else {
            ASSERT_EQ(gateway.requests.size(), 1);
            EXPECT_EQ(gateway.requests[0].target, c.sentTo);
        }
        ASSERT_EQ(loggedAttempts(dir.path()).size(), 1);
        EXPECT_EQ(loggedAttempts(dir.path())[0][1].toInt(), statOK);
    } else {
        // No channel for the row: to the end with its counter raised, and nothing logged.
        EXPECT_EQ(queueSummary(provider->msgTable()), QStringList{u"ann@example.com:1"_s});
        EXPECT_TRUE(loggedAttempts(dir.path()).isEmpty());
    }
    EXPECT_EQ(sink.received.size() + gateway.requests.size(), c.sentTo ? 1 : 0);
    EXPECT_TRUE(provider->TimerWorking());
}

INSTANTIATE_TEST_SUITE_P(Table, SendCycleDispatch,
                         ::testing::Values(DispatchCase{MsgKind::Email, mailSMTP, smsNONE, "smtp"},
                                           DispatchCase{MsgKind::EmailWithAttachments, mailSMTP, smsNONE, "smtp"},
                                           DispatchCase{MsgKind::Sms, mailNONE, smsPromo, "/promo"},
                                           DispatchCase{MsgKind::Sms, mailEXCHANGE, smsSerwer, "/serwer"},
                                           DispatchCase{MsgKind::Email, mailEXCHANGE, smsPromo, nullptr},
                                           DispatchCase{MsgKind::EmailWithAttachments, mailNONE, smsPromo, nullptr},
                                           DispatchCase{MsgKind::Sms, mailSMTP, smsNONE, nullptr},
                                           DispatchCase{MsgKind(7), mailSMTP, smsSerwer, nullptr}));

TEST_F(ProviderSendCycle, AFailingRowGoesRoundTheQueueWhileTheOthersAreSent)
{
    configure(mailSMTP, smsNONE);
    start();
    provider->AppendMsg(MsgKind::Sms, 0, u"text"_s, u"A"_s, {}, {}); // no SMS channel: fails every time
    queueMail(u"b@example.com"_s);
    queueMail(u"c@example.com"_s);

    provider->SendTimerTick();
    EXPECT_EQ(queueSummary(provider->msgTable()), (QStringList{u"b@example.com:0"_s, u"c@example.com:0"_s, u"A:1"_s}));
    provider->SendTimerTick();
    provider->SendTimerTick();
    EXPECT_EQ(queueSummary(provider->msgTable()), QStringList{u"A:1"_s});
    ASSERT_EQ(sink.received.size(), 2);
    EXPECT_EQ(sink.received[0].to, QList<QByteArray>{"<b@example.com>"});
    EXPECT_EQ(sink.received[1].to, QList<QByteArray>{"<c@example.com>"});
    provider->SendTimerTick();
    EXPECT_EQ(queueSummary(provider->msgTable()), QStringList{u"A:2"_s});
    EXPECT_EQ(loggedAttempts(dir.path()).size(), 2);
}

// Each attempt is announced with the message's ID, also "send now" from the window (which
// leaves the failure counter as it is), and what the log holds of it is tied to that ID.
TEST_F(ProviderSendCycle, EveryAttemptIsAnnouncedWithItsMessageId)
{
    configure(mailSMTP, smsNONE);
    start();
    QStringList events;
    QObject::connect(provider.get(), &TMessageProvider::attemptFailed, [&](qint64 id, int attempts, const QString &e) {
        events << u"failed %1 %2 %3"_s.arg(id).arg(attempts).arg(e);
    });
    QObject::connect(provider.get(), &TMessageProvider::messageDelivered,
                     [&](qint64 id) { events << u"delivered %1"_s.arg(id); });
    const qint64 sms = provider->AppendMsg(MsgKind::Sms, 0, u"text"_s, u"A"_s, {}, {}); // no SMS channel
    const qint64 mail = provider->AppendMsg(MsgKind::Email, 0, u"<p>x</p>"_s, u"b@example.com"_s, u"S"_s, {});

    EXPECT_FALSE(provider->SendNow());
    provider->SendTimerTick();
    provider->SendTimerTick();
    const QString noChannel = noChannelText(MsgKind::Sms);
    EXPECT_TRUE(noChannel.contains(u"no SMS gateway is configured"_s));
    EXPECT_EQ(events, (QStringList{u"failed %1 0 %2"_s.arg(sms).arg(noChannel),
                                   u"failed %1 1 %2"_s.arg(sms).arg(noChannel), u"delivered %1"_s.arg(mail)}));

    const MessageInfo failing = provider->messageInfo(sms);
    EXPECT_EQ(failing.state, MessageInfo::State::Queued);
    EXPECT_EQ(failing.attempts, 1);
    EXPECT_TRUE(failing.logIds.isEmpty());   // no channel, no log row
    EXPECT_EQ(failing.noChannel, noChannel); // GetMessage's no_channel
    const MessageInfo sent = provider->messageInfo(mail);
    EXPECT_EQ(sent.state, MessageInfo::State::Delivered);
    EXPECT_EQ(sent.logIds.size(), 1);
    EXPECT_TRUE(sent.lastError.isEmpty());
    EXPECT_TRUE(sent.finishedAt.isValid());
    EXPECT_TRUE(sent.noChannel.isEmpty());
}

TEST_F(ProviderSendCycle, TheTimerPacesRoundsAndKeepsRunningOverAnEmptyQueue)
{
    configure(mailSMTP, smsNONE, 100);
    start();
    int events = 0;
    QObject::connect(&provider->timerController().Timer, &IntervalTimer::fired, [&] { ++events; });
    ASSERT_TRUE(waitFor([&] { return events >= 3; }));
    EXPECT_TRUE(provider->TimerWorking());

    queueMail(u"late@example.com"_s);
    ASSERT_TRUE(waitFor([&] { return sink.received.size() == 1 && queueSummary(provider->msgTable()).isEmpty(); }));

    int rounds = 0;
    QObject::connect(provider.get(), &TMessageProvider::roundDone, [&] { ++rounds; });
    provider->AppendMsg(MsgKind::Sms, 0, u"text"_s, u"A"_s, {}, {});
    ASSERT_TRUE(waitFor([&] { return rounds >= 3; }));
    EXPECT_EQ(queueSummary(provider->msgTable()), QStringList{u"A:%1"_s.arg(rounds)});
}

TEST_F(ProviderSendCycle, CallsAreServedDuringADeliveryAndTheOutcomeActsOnTheSentRow)
{
    configure(mailSMTP, smsNONE);
    start();
    queueMail(u"first@example.com"_s);
    sink.holdMessages = true;
    bool storedDuringSend = false;
    sink.onHeld = [&] {
        EXPECT_TRUE(provider->isSending());
        EXPECT_FALSE(provider->SendCurrentMsg()); // one send at a time
        // An append puts the cursor on the first row; the send must not lose track of its row.
        queueMail(u"new@example.com"_s);
        provider->msgTable().setCursor(1);
        // The delivery is answered only once the new row is on disk.
        provider->whenStored([&](const QString &error) {
            storedDuringSend = error.isEmpty() && provider->isSending();
            QTimer::singleShot(0, [&] { sink.release(); });
        });
    };
    provider->SendTimerTick();
    EXPECT_TRUE(storedDuringSend);
    EXPECT_EQ(queueSummary(provider->msgTable()), QStringList{u"new@example.com:0"_s});
    EXPECT_EQ(provider->msgTable().current()->adresat, "new@example.com");
    EXPECT_FALSE(provider->isSending());
}

TEST_F(ProviderSendCycle, ASettingsReloadDuringADeliveryWaitsForItThenAppliesChannelsIntervalAndBalloons)
{
    configure(mailSMTP, smsNONE);
    start();
    queueMail(u"first@example.com"_s);
    int reloads = 0;
    QObject::connect(provider.get(), &TMessageProvider::settingsReloaded, [&] { ++reloads; });
    sink.holdMessages = true;
    sink.onHeld = [&] {
        IniFile ini(settingsFilePath(dir.path()));
        ini.writeInteger(u"MAILCONF", u"MailChannel", mailNONE);
        ini.writeInteger(u"MAILCONF", u"SMSChannel", smsPromo);
        ini.writeInteger(u"MainTimer", u"TimerInterval", 100);
        ini.writeBool(u"Baloons", u"Show", false);
        ini.writeString(u"PROMOSMS", u"Userpass", u"typed by hand"_s);
        ini.save();
        provider->reloadSettings();
        EXPECT_EQ(reloads, 0); // not while the send waits
        EXPECT_EQ(provider->mailConfig().MailChannel(), mailSMTP);
        QTimer::singleShot(0, [&] { sink.release(); });
    };
    provider->SendTimerTick();
    EXPECT_EQ(sink.received.size(), 1);
    ASSERT_TRUE(waitFor([&] { return reloads == 1; }));
    EXPECT_EQ(provider->mailConfig().MailChannel(), mailNONE);
    EXPECT_EQ(provider->promoSMSConfig().Password(), u"typed by hand"_s);
    EXPECT_EQ(provider->timerController().Timer.interval(), 100u);
    // The password typed in plain text is stored protected by the reload.
    EXPECT_NE(IniFile(settingsFilePath(dir.path())).value(u"PROMOSMS", u"Userpass"), u"typed by hand"_s);

    // The new settings rule the next rounds: the SMS goes to the gateway within the new interval,
    // without a balloon.
    balloons.shown.clear();
    provider->AppendMsg(MsgKind::Sms, 0, u"text"_s, u"600100200"_s, {}, {});
    EXPECT_TRUE(balloons.shown.isEmpty());
    EXPECT_TRUE(waitFor([&] { return queueSummary(provider->msgTable()).isEmpty(); }));
    EXPECT_EQ(gateway.requests.size(), 1);
}

// Whatever the disk does with the removal of a delivered row, the row is never sent again: it
// leaves the queue at once, sending waits until the disk has taken the removal, and the reason is
// told once.
class DeliveredRowDiskFault : public ProviderSendCycle, public ::testing::WithParamInterface<bool> {};

TEST_P(DeliveredRowDiskFault, TheRowIsNeverSentAgainAndSendingWaitsForTheDisk)
{
    const bool fullDisk = GetParam(); // else every flush fails
    configure(mailSMTP, smsNONE);
    start();
    // A large row, so the journal is larger than anything the log writes.
    provider->AppendMsg(MsgKind::Email, 0, QString(200000, u'x'), u"ann@example.com"_s, u"Big"_s, {});
    provider->flushStored();
    {
        std::optional<FileSizeLimit> full;
        std::optional<FailingFlushes> failing;
        if (fullDisk)
            full.emplace(static_cast<rlim_t>(QFile(dir.filePath(u"PWTable.journal"_s)).size()));
        else
            failing.emplace();
        for (int round = 0; round < 4; ++round)
            provider->SendTimerTick();
        EXPECT_EQ(sink.received.size(), 1);
        EXPECT_TRUE(queueSummary(provider->msgTable()).isEmpty());
        ASSERT_EQ(prompter.errors.size(), 1) << prompter.errors.join(u'\n').toStdString();
        EXPECT_TRUE(prompter.errors[0].contains(u"Sending is paused"_s)) << prompter.errors[0].toStdString();
        // No call is taken meanwhile: the disk cannot store it, or, after a failed flush, the
        // queue file cannot be written anew.
        EXPECT_THROW(queueMail(u"bob@example.com"_s), QueueFileError);
    }
    provider->SendTimerTick(); // the disk takes what waited
    queueMail(u"bob@example.com"_s);
    provider->SendTimerTick();
    EXPECT_EQ(sink.received.size(), 2);
    EXPECT_TRUE(queueSummary(provider->msgTable()).isEmpty());
    EXPECT_EQ(prompter.errors.size(), 1);
    provider.reset();
    ScriptedPrompter quiet;
    TMessageProvider restarted(dir.path(), quiet);
    EXPECT_TRUE(restarted.msgTable().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(FullDiskAndFailedFlush, DeliveredRowDiskFault, ::testing::Bool());

// A failed attempt whose move to the end cannot be flushed is still one attempt: headless, the
// counter rises once, the attempt is one log row and one announcement, and the row goes out when
// the disk is back.
TEST_F(ProviderSendCycle, AFailedAttemptWhoseMoveCannotBeFlushedCountsOnce)
{
    prompter.attended = false;
    configure(mailSMTP, smsNONE);
    start();
    recordEvents();
    sink.refusedRecipients = {"<ann@example.com>"};
    queueMail(u"ann@example.com"_s);
    queueMail(u"bob@example.com"_s);
    provider->flushStored();
    const qint64 ann = provider->msgTable().row(0).id;
    {
        FailingFlushes failing;
        provider->SendTimerTick();
    }
    EXPECT_EQ(queueSummary(provider->msgTable()), (QStringList{u"bob@example.com:0"_s, u"ann@example.com:1"_s}));
    EXPECT_EQ(announced, QStringList{u"failed %1 1"_s.arg(ann)});
    EXPECT_EQ(loggedAttempts(dir.path()).size(), 1);

    sink.refusedRecipients.clear();
    provider->SendTimerTick(); // the disk takes what waited, then bob goes
    provider->SendTimerTick();
    provider->SendTimerTick();
    EXPECT_EQ(sink.received.size(), 2);
    EXPECT_TRUE(queueSummary(provider->msgTable()).isEmpty());
}

// The window's delete of the row whose delivery waits for the server tells the user why it is not
// deleted, without asking; another row is deleted as always.
TEST_F(ProviderSendCycle, TheWindowDoesNotDeleteTheRowBeingSent)
{
    configure(mailSMTP, smsNONE);
    start();
    queueMail(u"first@example.com"_s);
    queueMail(u"second@example.com"_s);
    queueMail(u"third@example.com"_s);
    const QString told = u"Parcelwick II: the message is being sent; try again when the attempt has ended"_s;
    prompter.answer = true;
    sink.holdMessages = true;
    sink.onHeld = [&] {
        ASSERT_EQ(provider->msgTable().current()->adresat, "first@example.com");
        provider->DeleteCurrentMsg(true);
        EXPECT_EQ(prompter.asked, 0);
        EXPECT_EQ(prompter.informed, QStringList{told});
        provider->msgTable().setCursor(1);
        provider->DeleteCurrentMsg(true);
        EXPECT_EQ(prompter.asked, 1);
        EXPECT_EQ(queueSummary(provider->msgTable()),
                  (QStringList{u"first@example.com:0"_s, u"third@example.com:0"_s}));
        QTimer::singleShot(0, [&] { sink.release(); });
    };
    provider->SendTimerTick();
    EXPECT_EQ(sink.received.size(), 1);
    EXPECT_EQ(queueSummary(provider->msgTable()), QStringList{u"third@example.com:0"_s});
    EXPECT_EQ(prompter.informed, QStringList{told});
}

TEST_F(ProviderSendCycle, AMessageThatWentOutLeavesTheQueueEvenWhenItsLogRowCannotBeWritten)
{
    configure(mailSMTP, smsNONE);
    start();
    breakTheLogDuringADelivery(true);
    provider->SendTimerTick();
    ASSERT_EQ(sink.received.size(), 1);
    EXPECT_EQ(queueSummary(provider->msgTable()), QStringList{u"bob@example.com:0"_s}); // not sent a second time
    ASSERT_EQ(prompter.errors.size(), 1);
    EXPECT_TRUE(prompter.errors[0].startsWith(u"Parcelwick II: "_s)) << prompter.errors[0].toStdString();
    EXPECT_FALSE(provider->TimerWorking()); // reported as any escaped error: paused
}

class SendCycleEscapedError : public ProviderSendCycle, public ::testing::WithParamInterface<bool> {};

TEST_P(SendCycleEscapedError, PausesSendingWithAUserAndMovesTheRowOnWithout)
{
    const bool attended = GetParam();
    prompter.attended = attended;
    configure(mailSMTP, smsNONE);
    start();
    // The delivery fails and so does the log row about it: nothing handles that error.
    breakTheLogDuringADelivery(false);
    provider->SendTimerTick();
    // With a user the row waits for "Wznów"; without one it counts as failed, so the rows
    // behind it get their turn.
    const QStringList expected = attended ? QStringList{u"ann@example.com:0"_s, u"bob@example.com:0"_s}
                                          : QStringList{u"bob@example.com:0"_s, u"ann@example.com:1"_s};
    EXPECT_EQ(queueSummary(provider->msgTable()), expected);
    EXPECT_EQ(prompter.errors.size(), 1);
    EXPECT_EQ(provider->TimerWorking(), !attended);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutUser, SendCycleEscapedError, ::testing::Bool());

TEST_F(ProviderSendCycle, TheWindowShowsAtStartOnlyWhenNoChannelIsConfigured)
{
    const struct {
        TMailChannel mail;
        TSMSChannel sms;
        bool show;
    } cases[] = {{mailNONE, smsNONE, true}, {mailSMTP, smsNONE, false}, {mailNONE, smsSerwer, false}};
    for (const auto &c : cases) {
        configure(c.mail, c.sms);
        ScriptedPrompter fresh;
        TMessageProvider p(dir.path(), fresh);
        EXPECT_EQ(p.ShowAtStartup(), c.show);
        EXPECT_EQ(fresh.informed, c.show
                                      ? QStringList{u"Parcelwick II: Parametry e-mail oraz SMS nie są skonfigurowane."
                                                    u"\rNależy uruchomić chociaż jeden kanał wysyłki."_s}
                                      : QStringList{});
    }
}

TEST_F(ProviderSendCycle, AnAcceptedMessageIsAnnouncedWithItsRecipientAsGiven)
{
    configure(mailSMTP, smsNONE);
    start();
    provider->AppendMsg(MsgKind::Sms, 0, u"text"_s, u"+48 600 100 200"_s, {}, {});
    EXPECT_EQ(balloons.shown, QStringList{u"Parcelwick II|Przyjęto wiadomość do wysyłki dla:\r+48 600 100 200|3000"_s});
}

TEST(RetryPolicy, AFailingRowWaitsTwiceAsLongAfterEachFailureUpToTheLimit)
{
    RetryPolicy policy;
    policy.maxRetryDelayMs = 3600'000;
    const struct {
        qint32 failures;
        qint64 intervalMs;
        qint64 delayMs;
    } cases[] = {{0, 30'000, 0},        {1, 30'000, 30'000},    {2, 30'000, 60'000},    {3, 30'000, 120'000},
                 {8, 30'000, 3600'000}, {40, 30'000, 3600'000}, {1, 7200'000, 3600'000}};
    for (const auto &c : cases)
        EXPECT_EQ(policy.retryDelayMs(c.failures, c.intervalMs), c.delayMs) << c.failures << " " << c.intervalMs;
    policy.maxRetryDelayMs = 0; // off: every row is due at once
    EXPECT_EQ(policy.retryDelayMs(5, 30'000), 0);

    QueueRow row;
    row.status = 2;
    row.lastAttemptAt = 1'000'000;
    policy.maxRetryDelayMs = 3600'000;
    EXPECT_FALSE(policy.isDue(row, 1'000'000 + 59'999, 30'000));
    EXPECT_TRUE(policy.isDue(row, 1'000'000 + 60'000, 30'000));
    row.lastAttemptAt = 0; // from a queue file that kept no attempt times
    EXPECT_TRUE(policy.isDue(row, 0, 30'000));
    row.held = true;
    EXPECT_FALSE(policy.isDue(row, 1'000'000'000, 30'000));
}

// Back-off on the provider's clock: a failing row waits 1 h, then 2 h, then 4 h (the limit)
// after its attempts, while rows behind it that are due are sent.
TEST_F(ProviderSendCycle, ARowNotYetDueKeepsItsPlaceWhileDueRowsBehindItGo)
{
    configure(mailSMTP, smsNONE); // one hour between ticks, which the test makes itself
    setRetry(4 * 3600, 0);
    start();
    provider->setClock([this] { return now; });
    recordEvents();
    const qint64 sms = provider->AppendMsg(MsgKind::Sms, 0, u"text"_s, u"A"_s, {}, {}); // no SMS channel
    queueMail(u"b@example.com"_s);
    constexpr qint64 Hour = 3600'000;
    const auto tickAt = [&](qint64 time) {
        now = time;
        provider->SendTimerTick();
    };
    const qint64 first = now;

    tickAt(first); // A fails and goes behind b
    tickAt(first); // b goes
    tickAt(first + Hour - 1);
    EXPECT_EQ(queueSummary(provider->msgTable()), QStringList{u"A:1"_s});
    tickAt(first + Hour); // A is due again and fails
    tickAt(first + 3 * Hour - 1);
    tickAt(first + 3 * Hour);      // due after two hours
    queueMail(u"c@example.com"_s); // queued behind A, which is not due
    tickAt(first + 3 * Hour + 1);
    EXPECT_EQ(queueSummary(provider->msgTable()), QStringList{u"A:3"_s});
    tickAt(first + 7 * Hour - 1);
    tickAt(first + 7 * Hour); // four hours: the limit
    tickAt(first + 11 * Hour);
    EXPECT_EQ(announced, (QStringList{u"failed %1 1"_s.arg(sms), u"delivered 2"_s, u"failed %1 2"_s.arg(sms),
                                      u"failed %1 3"_s.arg(sms), u"delivered 3"_s, u"failed %1 4"_s.arg(sms),
                                      u"failed %1 5"_s.arg(sms)}));
    ASSERT_EQ(sink.received.size(), 2);
    EXPECT_EQ(sink.received[1].to, QList<QByteArray>{"<c@example.com>"});

    // The attempt times are kept with the rows: a restart waits as long.
    provider.reset();
    start();
    provider->setClock([this] { return now; });
    EXPECT_EQ(provider->msgTable().row(0).lastAttemptAt, first + 11 * Hour);
}

// A recipient the server refuses for good is tried three times, then held: the send cycle leaves
// it alone; "send now" sends it at once and lets it go again.
TEST_F(ProviderSendCycle, ARecipientRefusedForGoodIsHeldAfterThreeAttempts)
{
    configure(mailSMTP, smsNONE);
    setRetry(0, 3);
    start();
    recordEvents();
    sink.refusedRecipients = {"<nobody@example.com>"};
    const qint64 id = provider->AppendMsg(MsgKind::Email, 0, u"<p>x</p>"_s, u"nobody@example.com"_s, u"S"_s, {});
    for (int i = 0; i < 5; ++i)
        provider->SendTimerTick();
    EXPECT_EQ(announced, (QStringList{u"failed 1 1"_s, u"failed 1 2"_s, u"failed 1 3"_s, u"held 1"_s}));
    const auto log = loggedAttempts(dir.path());
    ASSERT_EQ(log.size(), 3);
    EXPECT_TRUE(log[2][2].toString().contains(u"550 5.1.1"_s)) << log[2][2].toString().toStdString();
    const MessageInfo held = provider->messageInfo(id);
    EXPECT_EQ(held.state, MessageInfo::State::Held);
    EXPECT_TRUE(held.holdReason.contains(u"no such user"_s)) << held.holdReason.toStdString();

    // Held across a restart, and let go by "send now" (which fails again here, and counts).
    provider.reset();
    start();
    recordEvents();
    EXPECT_TRUE(provider->msgTable().row(0).held);
    provider->SendTimerTick();
    EXPECT_EQ(loggedAttempts(dir.path()).size(), 3);
    EXPECT_FALSE(provider->SendNow());
    EXPECT_FALSE(provider->msgTable().row(0).held);
    EXPECT_EQ(loggedAttempts(dir.path()).size(), 4);
    sink.refusedRecipients.clear();
    provider->SendTimerTick();
    EXPECT_TRUE(provider->msgTable().isEmpty());
}

// A message that no retry can heal counts toward holding whatever way it fails: a recipient field
// or address that cannot be written on the wire, the only recipient needing SMTPUTF8 from a
// server without it, an attachment that is not there. With HoldAfterPermanent=2 each is held
// after its second attempt, and no server ever got it.
TEST_F(ProviderSendCycle, AMessageNoRetryCanHealIsHeldAfterItsAttemptsForGood)
{
    configure(mailSMTP, smsNONE);
    setRetry(0, 2);
    start();
    recordEvents();
    const struct {
        const char *what;
        QString recipients;
        QString attachments;
        QString reason; // a part of the hold reason
    } cases[] = {
        {"a line break in the recipient field (as an earlier version stored it)",
         u"ann@example.com\r\nRCPT TO:<eve@example.com>"_s,
         {},
         u"line break"_s},
        {"a control character in an address", u"Ann <ann\u0007@example.com>"_s, {}, u"control character"_s},
        {"a blank in a bare address", u"ann smith@example.com"_s, {}, u"is not an e-mail address"_s},
        {"no recipient at all", u" ; "_s, {}, u"no recipient"_s},
        {"a domain that is no host name",
         u"ann@\u00fc"_s + QString(70, u'a') + u".example"_s,
         {},
         u"not a valid host name"_s},
        {"the only recipient needs SMTPUTF8", u"j\u00f6rg@example.com"_s, {}, u"SMTPUTF8"_s},
        {"an attachment that is not there", u"ann@example.com"_s, dir.filePath(u"missing.pdf"_s), u"missing.pdf"_s},
    };
    const qsizetype count = std::size(cases);
    for (const auto &c : cases) {
        provider->AppendMsg(c.attachments.isEmpty() ? MsgKind::Email : MsgKind::EmailWithAttachments, 0, u"<p>x</p>"_s,
                            c.recipients, u"S"_s, c.attachments);
    }
    // Two rounds of the queue fail each message twice; the next finds nothing left to send.
    for (qsizetype i = 0; i < 2 * count + 1; ++i)
        provider->SendTimerTick();
    EXPECT_EQ(announced.filter(u"failed"_s).size(), 2 * count) << announced.join(u", "_s).toStdString();
    EXPECT_EQ(announced.filter(u"held"_s).size(), count) << announced.join(u", "_s).toStdString();
    EXPECT_TRUE(sink.received.isEmpty());
    for (qsizetype i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].what);
        const MessageInfo info = provider->messageInfo(i + 1);
        EXPECT_EQ(info.state, MessageInfo::State::Held);
        EXPECT_EQ(info.attempts, 2);
        EXPECT_TRUE(info.holdReason.contains(cases[i].reason)) << info.holdReason.toStdString();
    }
}

TEST_F(ProviderSendCycle, AMessageQueuedTooLongIsHeldAndNotSent)
{
    configure(mailSMTP, smsNONE);
    setRetry(0, 0, 2);
    start();
    recordEvents();
    queueMail(u"late@example.com"_s);
    provider->setClock([this] { return QDateTime::currentMSecsSinceEpoch() + 3 * 24 * 3600'000LL; });
    provider->SendTimerTick();
    EXPECT_EQ(announced, QStringList{u"held 1"_s});
    EXPECT_TRUE(sink.received.isEmpty());
    EXPECT_EQ(provider->messageInfo(1).holdReason, u"queued more than 2 days ago"_s);
}

// A login the server refuses stops e-mail, once, while SMS go on; new settings lift the pause.
TEST_F(ProviderSendCycle, ARefusedLoginPausesEmailWhileSmsGoOn)
{
    configure(mailSMTP, smsPromo);
    start();
    recordEvents();
    sink.loginReply = "535 5.7.8 Authentication credentials invalid";
    queueMail(u"a@example.com"_s);
    provider->AppendMsg(MsgKind::Sms, 0, u"text"_s, u"600100200"_s, {}, {});
    queueMail(u"b@example.com"_s);

    for (int i = 0; i < 4; ++i)
        provider->SendTimerTick();
    EXPECT_TRUE(provider->mailPaused());
    EXPECT_EQ(announced, (QStringList{u"failed 1 1"_s, u"delivered 2"_s}));
    EXPECT_EQ(queueSummary(provider->msgTable()), (QStringList{u"b@example.com:0"_s, u"a@example.com:1"_s}));
    ASSERT_EQ(prompter.errors.size(), 1);
    EXPECT_TRUE(prompter.errors[0].contains(u"refused the login"_s)) << prompter.errors[0].toStdString();
    EXPECT_EQ(loggedAttempts(dir.path()).size(), 2); // the refused login, the SMS

    sink.loginReply.clear(); // the password is put right
    provider->reloadSettings();
    EXPECT_FALSE(provider->mailPaused());
    provider->SendTimerTick();
    provider->SendTimerTick();
    EXPECT_TRUE(provider->msgTable().isEmpty());
    EXPECT_EQ(sink.received.size(), 2);
}

// A gateway that refuses the account (its own login status, or HTTP 401) pauses that SMS
// channel after one attempt while e-mail goes on; a number refused for good is held.
TEST_F(ProviderSendCycle, AGatewayRefusalOfTheAccountPausesSmsAndOfTheNumberHoldsIt)
{
    const struct {
        const char *name;
        HttpTestServer::Answer answer;
        bool paused;
        bool held;
    } cases[] = {
        {"login status", HttpTestServer::json(R"({"response":{"status":"400"}})"), true, false},
        {"HTTP 401", HttpTestServer::json(R"({"response":{"status":"999"}})", 401, "Unauthorized"), true, false},
        {"all numbers invalid", HttpTestServer::json(R"({"response":{"status":"200"}})"), false, true},
        {"balance too low", HttpTestServer::json(R"({"response":{"status":"300"}})"), false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        configure(mailSMTP, smsPromo);
        setRetry(0, 1);
        start();
        recordEvents();
        gateway.setHandler([&c](const HttpTestServer::Request &) { return c.answer; });
        const qint64 sms = provider->AppendMsg(MsgKind::Sms, 0, u"text"_s, u"600100200"_s, {}, {});
        queueMail(u"a@example.com"_s);
        provider->SendTimerTick();
        provider->SendTimerTick();
        EXPECT_EQ(provider->smsPaused(), c.paused);
        EXPECT_EQ(provider->messageInfo(sms).state == MessageInfo::State::Held, c.held);
        EXPECT_TRUE(announced.contains(u"delivered 2"_s)); // e-mail went on
        provider->SendTimerTick();
        const int smsAttempts = int(std::count_if(announced.begin(), announced.end(), [&](const QString &e) {
            return e.startsWith(u"failed %1 "_s.arg(sms));
        }));
        EXPECT_EQ(smsAttempts, c.paused || c.held ? 1 : 2);
        provider.reset();
        announced.clear();
        prompter.errors.clear();
        QFile::remove(dir.filePath(u"PWTable.dat"_s));
        QFile::remove(dir.filePath(u"PWTable.journal"_s));
    }
}

// Recipients one by one: the accepted one gets the message at once, the one refused for good is
// dropped and reported, the busy one stays queued and is tried alone next time; then the message
// is delivered. Nobody gets a second copy, also when the program was killed between the attempts
// (the journal as the first attempt left it).
TEST_F(ProviderSendCycle, AcceptedRecipientsGetItOnceRefusedOnesAreDroppedBusyOnesTriedAgainAlone)
{
    configure(mailSMTP, smsNONE);
    setRetry(0, 1);
    start();
    recordEvents();
    sink.refusedRecipients = {"<bob@example.com>"};
    sink.busyRecipients = {"<cy@example.com>"};
    queueMail(u"ann@example.com, bob@example.com, cy@example.com"_s);
    provider->SendTimerTick();
    ASSERT_EQ(sink.received.size(), 1);
    EXPECT_EQ(sink.received[0].to, QList<QByteArray>{"<ann@example.com>"});
    EXPECT_EQ(announced, QStringList{u"failed 1 1"_s}); // not held: the busy one is a failure for now
    MessageInfo info = provider->messageInfo(1);
    EXPECT_EQ(info.state, MessageInfo::State::Queued);
    EXPECT_EQ(info.deliveredTo, QStringList{u"ann@example.com"_s});
    ASSERT_EQ(info.refused.size(), 1);
    EXPECT_EQ(info.refused[0].first, u"bob@example.com"_s);
    EXPECT_TRUE(info.refused[0].second.contains(u"550 5.1.1"_s)) << info.refused[0].second.toStdString();
    EXPECT_EQ(info.waitingFor, QStringList{u"cy@example.com"_s});
    // The window's recipient cell shows who is still waiting.
    QueueTableModel *model = provider->MsgDataSource();
    EXPECT_EQ(model->data(model->index(0, QueueFields::Adresat)).toString(),
              u"cy@example.com (waiting; delivered to 1, refused 1)"_s);
    const auto log = loggedAttempts(dir.path());
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0][2].toString().contains(u"delivered to ann@example.com"_s)) << log[0][2].toString().toStdString();
    EXPECT_TRUE(log[0][2].toString().contains(u"bob@example.com (550 5.1.1"_s)) << log[0][2].toString().toStdString();

    // Killed here: a new program starts from the files as they are now.
    QTemporaryDir copy;
    for (const QString &name : QDir(dir.path()).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(dir.filePath(name), copy.filePath(name)));
    sink.busyRecipients.clear();
    sink.refusedRecipients.clear(); // even a server that would take bob now does not get him again
    for (const QString &folder : {copy.path(), dir.path()}) {
        const qsizetype before = sink.received.size();
        provider.reset();
        provider = std::make_unique<TMessageProvider>(folder, prompter, &balloons);
        provider->setSenderTimeouts({{5000, 5000}, {5000, 5000}});
        recordEvents();
        provider->SendTimerTick();
        ASSERT_EQ(sink.received.size(), before + 1);
        EXPECT_EQ(sink.received.last().to, QList<QByteArray>{"<cy@example.com>"});
        EXPECT_TRUE(provider->msgTable().isEmpty());
        EXPECT_EQ(provider->messageInfo(1).state, MessageInfo::State::Delivered);
    }
    EXPECT_TRUE(announced.contains(u"delivered 1"_s));
}

// A server that takes one recipient per transaction: each of three gets exactly one copy, in one
// attempt (one session, one log row).
TEST_F(ProviderSendCycle, MoreRecipientsThanOneTransactionTakesGoInFurtherTransactions)
{
    configure(mailSMTP, smsNONE);
    start();
    recordEvents();
    sink.recipientsPerTransaction = 1;
    queueMail(u"a@example.com, b@example.com, c@example.com"_s);
    provider->SendTimerTick();
    ASSERT_EQ(sink.received.size(), 3);
    EXPECT_EQ(sink.received[0].to, QList<QByteArray>{"<a@example.com>"});
    EXPECT_EQ(sink.received[1].to, QList<QByteArray>{"<b@example.com>"});
    EXPECT_EQ(sink.received[2].to, QList<QByteArray>{"<c@example.com>"});
    EXPECT_EQ(announced, QStringList{u"delivered 1"_s});
    const auto log = loggedAttempts(dir.path());
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0][2].toString(), u"Poprawnie wysłano e-mail do: a@example.com, b@example.com, c@example.com"_s);
}

// A recipient refused for good in the attempt that delivers to the others: the message leaves the
// queue, and what became of each recipient stays with its outcome (also after a restart).
TEST_F(ProviderSendCycle, RefusalsInTheFinishingAttemptStayWithTheDeliveredMessage)
{
    configure(mailSMTP, smsNONE);
    start();
    sink.refusedRecipients = {"<bob@example.com>"};
    queueMail(u"ann@example.com, bob@example.com"_s);
    provider->SendTimerTick();
    ASSERT_EQ(sink.received.size(), 1);
    EXPECT_TRUE(provider->msgTable().isEmpty());
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const MessageInfo info = provider->messageInfo(1);
        EXPECT_EQ(info.state, MessageInfo::State::Delivered);
        EXPECT_EQ(info.deliveredTo, QStringList{u"ann@example.com"_s});
        ASSERT_EQ(info.refused.size(), 1);
        EXPECT_EQ(info.refused[0].first, u"bob@example.com"_s);
        EXPECT_TRUE(info.refused[0].second.startsWith(u"550 5.1.1"_s)) << info.refused[0].second.toStdString();
        provider.reset();
        start();
    }
}

// An end that cannot wait (SIGTERM) cuts short a delivery that waits for its gateway: the attempt
// returns at once, the message stays where it was without the attempt counted, and the waits of
// later deliveries are whole again.
TEST_F(ProviderSendCycle, AnEndThatCannotWaitAbandonsTheDeliveryAndCountsNoAttempt)
{
    configure(mailNONE, smsPromo);
    HttpTestServer::Answer silent;
    silent.silent = true;
    gateway.setAnswer(silent);
    start();
    provider->AppendMsg(MsgKind::Sms, 0, u"first"_s, u"600100200"_s, {}, {});
    provider->AppendMsg(MsgKind::Sms, 0, u"second"_s, u"600100300"_s, {}, {});
    QTimer askedToEnd;
    QObject::connect(&askedToEnd, &QTimer::timeout, [&] {
        if (gateway.requests.isEmpty())
            return;
        askedToEnd.stop();
        provider->stopForEnd();
        provider->abandonSendAfter(0);
    });
    askedToEnd.start(10);
    provider->SendTimerTick();
    EXPECT_EQ(gateway.requests.size(), 1);
    EXPECT_EQ(queueSummary(provider->msgTable()), (QStringList{u"600100200:0"_s, u"600100300:0"_s}));
    EXPECT_EQ(provider->msgTable().row(0).unfinishedAttempts, 0);

    configure(mailNONE, smsPromo); // the gateway answers again
    provider->SendTimerTick();
    EXPECT_EQ(queueSummary(provider->msgTable()), QStringList{u"600100300:0"_s});
}
