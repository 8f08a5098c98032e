// The send cycle's own rules, with a channel that answers as each test says and a clock the test
// sets: what an outcome does to the queue and the timer, back-off, holding, pausing a channel,
// and what a call or a command during a send may do.
#include "channels/QueuedMessage.h"
#include "config/ConfigTypes.h"
#include "log/Logger.h"
#include "queue/ChannelSource.h"
#include "queue/MessageTracker.h"
#include "queue/QueueStore.h"
#include "queue/SendCycle.h"
#include "queue/SettingsFileCheck.h"

#include "support/ScriptedPrompter.h"
#include "support/SendOutcome.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parcelwick::channels;
using namespace parcelwick::queue;
using namespace parcelwick::protocol;

using namespace Qt::StringLiterals;

namespace {
constexpr qint64 Interval = 30'000;
constexpr qint64 Hour = 3600'000;

AttemptResult deliveredResult()
{
    AttemptResult result;
    result.delivered = true;
    result.text = u"sent"_s;
    return result;
}

AttemptResult failedResult(ChannelError::Kind kind = ChannelError::Kind::Temporary, const QString &text = u"refused"_s)
{
    AttemptResult result;
    result.failureKind = kind;
    result.text = text;
    return result;
}

// An error the channel did not handle, after the message went out (its log row failed) or not.
AttemptResult escapedResult(bool delivered, ChannelError::Kind kind = ChannelError::Kind::Temporary)
{
    AttemptResult result;
    result.delivered = delivered;
    result.failureKind = kind;
    result.escape(std::make_exception_ptr(ChannelError(u"no answer"_s)));
    return result;
}

// Makes a channel for every attempt; each answers with `answer` after running `duringSend`, as a
// real one serves events while it waits for its peer.
struct FakeChannels final : ChannelSource {
    struct Fake final : Channel {
        explicit Fake(FakeChannels &owner)
            : source(owner)
        {
        }
        AttemptResult deliver(const QueuedMessage &message) override
        {
            source.attempts << message.recipients;
            if (source.duringSend)
                source.duringSend();
            return source.answer(message);
        }
        void saveSettings() override { ++source.saves; }
        FakeChannels &source;
    };

    std::unique_ptr<Channel> open(const QueuedMessage &) override { return std::make_unique<Fake>(*this); }

    std::function<AttemptResult(const QueuedMessage &)> answer = [](const QueuedMessage &) {
        return deliveredResult();
    };
    std::function<void()> duringSend;
    QStringList attempts; // the recipients, in order
    int saves = 0;
};

class SendCycleRules : public ::testing::Test {
protected:
    SendCycleRules()
    {
        store.load(table);
        table.setChangeSink(&store);
        cycle.setClock([this] { return now; });
        RetryPolicy plain; // every row due at once, none held: tests turn the rules on
        plain.maxRetryDelayMs = 0;
        plain.holdAfterPermanent = 0;
        cycle.setRetryPolicy(plain);
        QObject::connect(&cycle, &SendCycle::attemptFailed, [this](qint64 id, int attempts, const QString &error) {
            events << u"failed %1 %2 %3"_s.arg(id).arg(attempts).arg(error);
        });
        QObject::connect(&cycle, &SendCycle::messageDelivered,
                         [this](qint64 id) { events << u"delivered %1"_s.arg(id); });
        QObject::connect(&cycle, &SendCycle::messageHeld,
                         [this](qint64 id, const QString &reason) { events << u"held %1 %2"_s.arg(id).arg(reason); });
        QObject::connect(&cycle, &SendCycle::sendingPausedByError, [this] { events << u"paused"_s; });
    }
    ~SendCycleRules() override { table.setChangeSink(nullptr); }

    qint64 queue(const QString &to, MsgKind kind = MsgKind::Email)
    {
        return table.append(qint32(kind), 0, "body", to.toUtf8(), "subject", {});
    }
    void setRetry(qint64 maxRetryDelayMs, int holdAfterPermanent, int expireAfterDays = 0)
    {
        RetryPolicy policy;
        policy.maxRetryDelayMs = maxRetryDelayMs;
        policy.holdAfterPermanent = holdAfterPermanent;
        policy.expireAfterDays = expireAfterDays;
        cycle.setRetryPolicy(policy);
    }
    void tickAt(qint64 time)
    {
        now = time;
        cycle.tick();
    }

    QTemporaryDir dir;
    ScriptedPrompter prompter;
    QueueStore store{dir.path()};
    QueueTable table;
    TLogger log{dir.path()};
    MessageTracker tracker{log, table, settingsFilePath(dir.path())};
    SettingsFileCheck settings{settingsFilePath(dir.path()), prompter};
    FakeChannels channels;
    QList<bool> timer;                                // every start (true) and stop (false) of the send timer
    qint64 now = QDateTime::currentMSecsSinceEpoch(); // the cycle's clock
    SendCycle cycle{table,
                    store,
                    channels,
                    tracker,
                    prompter,
                    settings,
                    {[this](bool working) { timer << working; }, [] { return Interval; }}};
    QStringList events;
};

struct OutcomeCase {
    const char *name;
    bool attended;
    std::function<AttemptResult()> result;
    QStringList queue;
    QStringList events;
    QList<bool> timer;
    int loggedByTheCycle; // rows for an error that escaped the channel
};

class SendCycleOutcome : public SendCycleRules, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(SendCycleOutcome, ActsOnTheSentRowAndTheTimer)
{
    const OutcomeCase &c = GetParam();
    prompter.attended = c.attended;
    channels.answer = [&c](const QueuedMessage &) { return c.result(); };
    queue(u"ann"_s);
    queue(u"bob"_s);
    cycle.tick();
    EXPECT_EQ(channels.attempts, QStringList{u"ann"_s});
    EXPECT_EQ(queueSummary(table), c.queue);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(timer, c.timer);
    EXPECT_EQ(channels.saves, 1); // the channel's settings are written back whatever happened
    EXPECT_EQ(loggedAttempts(dir.path()).size(), c.loggedByTheCycle);
    EXPECT_EQ(prompter.errors.size(), c.events.contains(u"paused"_s) || c.loggedByTheCycle ? 1 : 0);
    EXPECT_FALSE(cycle.isSending());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SendCycleOutcome,
    ::testing::Values(
        OutcomeCase{"Delivered", true, deliveredResult, {u"bob:0"_s}, {u"delivered 1"_s}, {false, true}, 0},
        OutcomeCase{"Failed",
                    true,
                    [] { return failedResult(); },
                    {u"bob:0"_s, u"ann:1"_s},
                    {u"failed 1 1 refused"_s},
                    {false, true},
                    0},
        // With a user an escaped error pauses sending, the row where it was; headless nobody would
        // resume, so the attempt counts as failed, logged by the cycle, and sending goes on.
        OutcomeCase{"EscapedWithAUser",
                    true,
                    [] { return escapedResult(false); },
                    {u"ann:0"_s, u"bob:0"_s},
                    {u"failed 1 0 no answer"_s, u"paused"_s},
                    {false},
                    0},
        OutcomeCase{"EscapedHeadless",
                    false,
                    [] { return escapedResult(false); },
                    {u"bob:0"_s, u"ann:1"_s},
                    {u"failed 1 1 no answer"_s},
                    {false, true},
                    1},
        // A message that went out leaves the queue even when its log row failed.
        OutcomeCase{"DeliveredThenItsLogFailed",
                    true,
                    [] { return escapedResult(true); },
                    {u"bob:0"_s},
                    {u"delivered 1"_s, u"paused"_s},
                    {false},
                    0}),
    [](const auto &param) { return std::string(param.param.name); });

// A failing row waits twice as long after each failure (up to the limit) while due rows behind it
// go; a row queued too long is held without an attempt.
TEST_F(SendCycleRules, BackOffAndExpiryFollowTheClock)
{
    setRetry(4 * Interval, 0, 2);
    channels.answer = [](const QueuedMessage &m) {
        return m.recipients == u"ann" ? failedResult() : deliveredResult();
    };
    queue(u"ann"_s);
    const qint64 start = now;
    tickAt(start);                // ann fails
    tickAt(start + Interval - 1); // not due yet
    queue(u"bob"_s);              // queued behind ann, and due
    tickAt(start + Interval - 1);
    tickAt(start + Interval);         // ann fails again
    tickAt(start + 3 * Interval - 1); // waits 2 intervals now
    tickAt(start + 3 * Interval);
    tickAt(start + 7 * Interval - 1); // 4 intervals: the limit
    tickAt(start + 7 * Interval);
    tickAt(start + 11 * Interval);
    EXPECT_EQ(channels.attempts, (QStringList{u"ann"_s, u"bob"_s, u"ann"_s, u"ann"_s, u"ann"_s, u"ann"_s}));
    EXPECT_EQ(queueSummary(table), QStringList{u"ann:5"_s});

    tickAt(now + 3 * 24 * Hour); // queued more than two days ago
    EXPECT_EQ(channels.attempts.size(), 6);
    EXPECT_EQ(events.last(), u"held 1 queued more than 2 days ago"_s);
    EXPECT_TRUE(table.row(0).held);
}

// Refusals for good in a row hold a row (a passing failure starts the count again); held, the
// cycle leaves it alone, "send now" lets it go and sends it, its failure told with the counter
// as it was.
TEST_F(SendCycleRules, RefusalsForGoodInARowHoldTheRowUntilItIsLetGo)
{
    setRetry(0, 2);
    const QList<ChannelError::Kind> kinds = {ChannelError::Kind::Permanent, ChannelError::Kind::Temporary,
                                             ChannelError::Kind::Permanent, ChannelError::Kind::Permanent};
    int attempt = 0;
    channels.answer = [&](const QueuedMessage &) {
        return failedResult(kinds.value(attempt++, ChannelError::Kind::Permanent), u"550 no\r\nsuch user"_s);
    };
    const qint64 id = queue(u"ann"_s);
    for (int i = 0; i < 5; ++i)
        cycle.tick();
    EXPECT_EQ(channels.attempts.size(), 4);
    EXPECT_EQ(events.last(), u"held 1 550 no\\x0d\\x0asuch user"_s); // one printable line
    const MessageInfo held = tracker.messageInfo(id, cycle.sendingId());
    EXPECT_EQ(held.state, MessageInfo::State::Held);
    EXPECT_EQ(held.attempts, 4);

    events.clear();
    ASSERT_TRUE(cycle.sendNow().has_value());
    EXPECT_FALSE(table.row(0).held);
    EXPECT_EQ(table.row(0).status, 4); // "send now" leaves the row and its counter as they are
    EXPECT_EQ(events, QStringList{u"failed 1 4 550 no\r\nsuch user"_s});
    EXPECT_EQ(cycle.release(id), QueueChange::NotHeld);
    EXPECT_EQ(cycle.release(99), QueueChange::NotQueued);
}

struct PauseCase {
    const char *name;
    MsgKind kind;
    std::function<AttemptResult()> result;
    bool mailPaused;
    const char *told;
};

class SendCyclePause : public SendCycleRules, public ::testing::WithParamInterface<PauseCase> {};

// An account refused for every message pauses its channel, told once; the other channel goes on,
// and resuming lets the paused one send again.
TEST_P(SendCyclePause, ARefusedAccountPausesItsChannelOnly)
{
    const PauseCase &c = GetParam();
    prompter.attended = false; // an escaped refusal then counts as an attempt too
    const MsgKind other = c.kind == MsgKind::Sms ? MsgKind::Email : MsgKind::Sms;
    bool refuse = true;
    channels.answer = [&](const QueuedMessage &m) {
        return refuse && m.kind == c.kind ? c.result() : deliveredResult();
    };
    queue(u"refused"_s, c.kind);
    queue(u"same channel"_s, c.kind);
    queue(u"other channel"_s, other);
    for (int i = 0; i < 4; ++i)
        cycle.tick();
    EXPECT_EQ(cycle.mailPaused(), c.mailPaused);
    EXPECT_EQ(cycle.smsPaused(), !c.mailPaused);
    EXPECT_EQ(channels.attempts, (QStringList{u"refused"_s, u"other channel"_s}));
    EXPECT_EQ(queueSummary(table), (QStringList{u"same channel:0"_s, u"refused:1"_s}));
    const QStringList told = prompter.errors.filter(u"is sent until the settings change"_s);
    ASSERT_EQ(told.size(), 1) << prompter.errors.join(u'\n').toStdString();
    EXPECT_TRUE(told[0].contains(QLatin1StringView(c.told))) << told[0].toStdString();

    refuse = false;
    cycle.resumeChannels();
    cycle.tick();
    cycle.tick();
    EXPECT_TRUE(table.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SendCyclePause,
    ::testing::Values(
        PauseCase{"SmtpLogin", MsgKind::Email, [] { return failedResult(ChannelError::Kind::LoginRefused); }, true,
                  "The SMTP server refused the login: refused. No e-mail is sent"},
        PauseCase{"UnusableAccount", MsgKind::Email, [] { return failedResult(ChannelError::Kind::AccountUnusable); },
                  true, "Parcelwick II: refused. No e-mail is sent"},
        PauseCase{"GatewayLogin", MsgKind::Sms, [] { return failedResult(ChannelError::Kind::LoginRefused); }, false,
                  "The SMS gateway refused the account: refused. No SMS is sent"},
        // HTTP 401 with an answer that is no JSON: the error escapes, the refusal still counts.
        PauseCase{"GatewayLoginWithoutAnswer", MsgKind::Sms,
                  [] { return escapedResult(false, ChannelError::Kind::LoginRefused); }, false,
                  "The SMS gateway refused the account: no answer"}),
    [](const auto &param) { return std::string(param.param.name); });

class SendCycleDuringASend : public SendCycleRules, public ::testing::WithParamInterface<bool> {};

// While the channel waits, calls and commands are served: no second send starts, the row being
// sent cannot be released, and rows come and go and the cursor moves. The outcome acts on the row
// that was sent, found by its ID, and the user's selection stays.
TEST_P(SendCycleDuringASend, TheOutcomeActsOnTheRowThatWasSent)
{
    const bool delivered = GetParam();
    channels.answer = [delivered](const QueuedMessage &) { return delivered ? deliveredResult() : failedResult(); };
    const qint64 sent = queue(u"sent"_s);
    queue(u"deleted"_s);
    queue(u"selected"_s);
    channels.duringSend = [&] {
        EXPECT_TRUE(cycle.isSending());
        EXPECT_EQ(cycle.sendingId(), sent);
        EXPECT_FALSE(cycle.sendCurrent().has_value());
        EXPECT_EQ(cycle.release(sent), QueueChange::BeingSent);
        cycle.tick();    // no second round
        queue(u"new"_s); // puts the cursor on the first row
        table.setCursor(1);
        table.deleteCurrent();
        table.setCursor(table.indexOfId(3));
    };
    cycle.tick();
    EXPECT_EQ(channels.attempts, QStringList{u"sent"_s});
    EXPECT_EQ(queueSummary(table), delivered ? (QStringList{u"selected:0"_s, u"new:0"_s})
                                             : (QStringList{u"selected:0"_s, u"new:0"_s, u"sent:1"_s}));
    EXPECT_EQ(table.current()->adresat, "selected");
    EXPECT_EQ(cycle.sendingId(), 0);
}

INSTANTIATE_TEST_SUITE_P(DeliveredOrNot, SendCycleDuringASend, ::testing::Bool());

// A settings file that cannot be read would have the channel send with the defaults: nothing is
// sent, and that is told once, until the file is put right.
TEST_F(SendCycleRules, NothingIsSentWhileTheSettingsFileCannotBeRead)
{
    queue(u"ann"_s);
    ASSERT_TRUE(QDir().mkpath(settingsFilePath(dir.path())));
    cycle.tick();
    cycle.tick();
    EXPECT_FALSE(cycle.sendCurrent().has_value());
    EXPECT_TRUE(channels.attempts.isEmpty());
    ASSERT_EQ(prompter.errors.size(), 1);
    EXPECT_TRUE(prompter.errors[0].contains(u"no message is sent"_s)) << prompter.errors[0].toStdString();

    ASSERT_TRUE(QDir().rmdir(settingsFilePath(dir.path())));
    cycle.tick();
    EXPECT_EQ(channels.attempts, QStringList{u"ann"_s});
    EXPECT_EQ(channels.saves, 1);
}
} // namespace
