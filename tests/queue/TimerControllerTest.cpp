/*
 * Checks the send timer, its progress scale and the tray balloons against settings files kept in
 * temporary directories. The timer tests either build a TTimerController on such a file or use an
 * IntervalTimer alone, enable the timers and wait with waitFor() until enough events have been
 * recorded. Elapsed times are checked only against lower bounds, since an event may come late on a
 * busy machine but must not come early. The balloon test puts a recording sink in place of the
 * tray and compares the texts it was given.
 */
#include "queue/TimerController.h"
#include "config/ConfigTypes.h"
#include "config/IniFile.h"
#include "presentation/TrayController.h"

#include "support/Files.h"
#include "support/Wait.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parcelwick::config;
using namespace parcelwick::presentation;
using namespace parcelwick::queue;

using namespace Qt::StringLiterals;

namespace {
QString storedInterval(const QString &path)
{
    // A missing key yields a marker that no case expects, so a save that wrote nothing fails the
    // comparison.
    return IniFile(path).value(u"MainTimer", u"TimerInterval").value_or(u"<missing>"_s);
}
} // namespace

TEST(TimerController, IntervalAndProgressScaleComeFromTheSettingsAndAMissingOrMisformedKeyIsWritten)
{
    const struct {
        const char *stored; // nullptr: no key
        quint32 interval;
        // Ten units for each whole second, with the division done first: 45500 ms gives 45 * 10 =
        // 450 and not 455, and 999 ms gives 0.
        int max;
        // The text is decimal and signed: 0x3E8 comes back as 1000, and -1 stays -1 although the
        // timer holds it as the unsigned 4294967295.
        const char *savedBack;
    } cases[] = {
        {nullptr, 30000, 300, "30000"},      {"5000", 5000, 50, "5000"},
        {"45500", 45500, 450, "45500"},      {"999", 999, 0, "999"},
        {"soon", 30000, 300, "30000"},       {"0", 0, 0, "0"},
        {"-1", 4294967295u, 42949670, "-1"}, {"0x3E8", 1000, 10, "1000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "no key");
        QTemporaryDir dir;
        const QString path = settingsFilePath(dir.path());
        if (c.stored) {
            ASSERT_TRUE(writeFile(path, QByteArray("[MainTimer]\nTimerInterval=") + c.stored + '\n'));
        }
        TTimerController controller(path);
        EXPECT_EQ(controller.Timer.interval(), c.interval);
        EXPECT_EQ(controller.TickTimer.interval(), 1000u);
        EXPECT_EQ(controller.TimerPGB.Max(), c.max);
        EXPECT_EQ(controller.TimerPGB.Step(), 10);
        // Building the controller does not start the send timer; the caller has to enable it.
        EXPECT_FALSE(controller.Timer.isEnabled());
        controller.SaveInterval();
        EXPECT_EQ(storedInterval(path), QString::fromLatin1(c.savedBack));

        // A change made to the file while running is kept, and read by LoadInterval().
        IniFile edited(path);
        edited.writeInteger(u"MainTimer", u"TimerInterval", 12345);
        edited.save();
        // The controller still holds the interval it loaded earlier, so overwriting the 12345 now
        // in the file would show here.
        controller.SaveInterval();
        EXPECT_EQ(storedInterval(path), u"12345"_s);
        controller.LoadInterval();
        EXPECT_EQ(controller.Timer.interval(), 12345u);
        EXPECT_EQ(controller.TimerPGB.Max(), 120);
    }
}

TEST(TimerController, ANewIntervalReadWhileRunningCountsFromZero)
{
    QTemporaryDir dir;
    const QString path = settingsFilePath(dir.path());
    ASSERT_TRUE(writeFile(path, "[MainTimer]\nTimerInterval=60000\n"));
    TTimerController controller(path);
    int sends = 0;
    controller.OnTimer = [&] { ++sends; };
    controller.Timer.setEnabled(true);
    controller.TickTimer.setEnabled(true);
    // Any value other than zero would do here; it makes the reset by LoadInterval() visible.
    controller.TickTimerCounter = 70;

    ASSERT_TRUE(writeFile(path, "[MainTimer]\nTimerInterval=100\n"));
    controller.LoadInterval();
    EXPECT_EQ(controller.TickTimerCounter, 0);
    // The enabled timer takes up the 100 ms by itself; the caller need not disable and enable it
    // again.
    EXPECT_TRUE(waitFor([&] { return sends > 0; }));

    // The same interval read again changes nothing: the count goes on.
    controller.TickTimerCounter = 30;
    // The event loop does not run between setting the counter and reading it, so no tick can
    // change the 30 in the meantime.
    controller.LoadInterval();
    EXPECT_EQ(controller.TickTimerCounter, 30);
}

TEST(TimerController, EventsComeOneFullIntervalAfterEnablingAndStopWhenDisabled)
{
    IntervalTimer timer;
    timer.setInterval(150);
    QList<qint64> at;
    QElapsedTimer clock;
    QObject::connect(&timer, &IntervalTimer::fired, [&] { at << clock.elapsed(); });

    clock.start();
    timer.setEnabled(true);
    ASSERT_TRUE(waitFor([&] { return at.size() >= 2; }));
    // The clock is started before the timer, so it cannot read less than 150 unless the event came
    // early.
    EXPECT_GE(at[0], 150);
    // at[0] is read inside the handler, slightly after the handover that the next interval counts
    // from, so the measured gap can fall a little short of 150.
    EXPECT_GE(at[1] - at[0], 150 - 5); // due one interval after the previous event was handed over

    // Restarting counts from zero.
    timer.setEnabled(false);
    // Doubles as the index of the first event after the restart, whose time is measured by the
    // restarted clock.
    const int before = int(at.size());
    clock.restart();
    timer.setEnabled(true);
    ASSERT_TRUE(waitFor([&] { return at.size() > before; }));
    EXPECT_GE(at[before], 150);

    timer.setEnabled(false);
    const int stopped = int(at.size());
    IntervalTimer witness; // something else that does fire, so the loop has run long enough
    // 400 ms is longer than two 150 ms intervals, so a timer that was still running would have
    // fired again by then.
    witness.setInterval(400);
    bool witnessed = false;
    QObject::connect(&witness, &IntervalTimer::fired, [&] { witnessed = true; });
    witness.setEnabled(true);
    ASSERT_TRUE(waitFor([&] { return witnessed; }));
    EXPECT_EQ(at.size(), stopped);
}

TEST(TimerController, AZeroIntervalNeverFiresAndAHandlerThatRestartsTheTimerDecides)
{
    IntervalTimer never;
    never.setInterval(0);
    bool fired = false;
    QObject::connect(&never, &IntervalTimer::fired, [&] { fired = true; });
    // Left enabled while the cycle below runs the event loop. A plain QTimer with interval 0 would
    // fire on each pass of that loop.
    never.setEnabled(true);

    // A handler that stops and restarts the timer, as the send cycle does, gets the next event
    // one full interval after the restart.
    IntervalTimer cycle;
    cycle.setInterval(100);
    QList<qint64> at;
    QElapsedTimer clock;
    clock.start();
    // Each run adds two entries, one on entry and one just before the restart, so four entries
    // mean two complete runs.
    QObject::connect(&cycle, &IntervalTimer::fired, [&] {
        at << clock.elapsed();
        cycle.setEnabled(false);
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < 60) {
        }
        at << clock.elapsed();
        cycle.setEnabled(true);
    });
    cycle.setEnabled(true);
    ASSERT_TRUE(waitFor([&] { return at.size() >= 4; }));
    // Counted from the restart the gap is at least 100 ms; counted from the first event it would
    // be only about 40, as the handler is busy for 60.
    EXPECT_GE(at[2] - at[1], 100);
    EXPECT_FALSE(fired);
}

TEST(TimerController, TicksAdvanceTheProgressWithoutLimitAndTheSendStepCallsTheHandler)
{
    QTemporaryDir dir;
    const QString path = settingsFilePath(dir.path());
    ASSERT_TRUE(writeFile(path, "[MainTimer]\nTimerInterval=2000\n"));
    TTimerController controller(path);
    QList<int> positions;
    QObject::connect(&controller.TimerPGB, &ProgressModel::changed,
                     [&] { positions << controller.TimerPGB.Position(); });
    int sends = 0;
    QObject::connect(&controller.Timer, &IntervalTimer::fired, [&] {
        if (++sends == 1) {
            EXPECT_TRUE(controller.OnTimer == nullptr); // no handler: nothing happens
        }
    });
    controller.Timer.setEnabled(true);
    controller.TickTimer.setEnabled(true);
    ASSERT_TRUE(waitFor([&] { return positions.size() >= 3; }));
    // The send timer falls due at about 2 s, before the third tick. Without a handler it does not
    // set the progress back, so that tick still gives 30.
    EXPECT_EQ(positions.mid(0, 3), (QList<int>{10, 20, 30})); // past Max (20): the bar just stays full
    EXPECT_EQ(controller.TickTimerCounter, positions.last());

    int handled = 0;
    // Set while the timer is running; a later event picks it up without a restart.
    controller.OnTimer = [&] { ++handled; };
    ASSERT_TRUE(waitFor([&] { return handled == 1; }));
}

TEST(TrayController, BalloonsAreCutToWhatTheTrayTakesAndSwitchedOffTogether)
{
    // Checks title and duration on each call and keeps the texts in order. The controller calls it
    // through the pointer it was given, so a recorder is declared before its controller and
    // outlives it.
    struct Recorder : IBalloonSink {
        QStringList texts;
        void showBalloon(const QString &title, const QString &text, int timeoutMs) override
        {
            EXPECT_EQ(title, u"Parcelwick II"_s);
            EXPECT_EQ(timeoutMs, 3000);
            texts << text;
        }
    };
    QTemporaryDir dir;
    const QString path = settingsFilePath(dir.path());
    Recorder on;
    // No settings file exists at this point, which shows that balloons are on by default.
    TTrayController withoutFile(&on, path);
    withoutFile.ShowStartupBaloon();
    withoutFile.ShowHideBaloon();
    withoutFile.ShowHideBaloon();
    withoutFile.ShowInserMsgBaloon(QString(300, u'7'));
    withoutFile.ShowInserMsgBaloon({});
    const QString prefix = u"Przyjęto wiadomość do wysyłki dla:\r"_s;
    // The limit of 255 covers the whole text: the prefix takes 35 UTF-16 units, so 220 of the 300
    // sevens remain. An empty recipient leaves just the prefix, and the hide balloon appears on
    // both calls, not only the first.
    EXPECT_EQ(on.texts,
              (QStringList{u"Parcelwick uruchomiony"_s, u"Parcelwick działa w tle"_s, u"Parcelwick działa w tle"_s,
                           prefix + QString(255 - prefix.size(), u'7'), prefix}));

    ASSERT_TRUE(writeFile(path, "[Baloons]\nShow=0\n"));
    Recorder off;
    TTrayController switchedOff(&off, path);
    switchedOff.ShowStartupBaloon();
    switchedOff.ShowHideBaloon();
    switchedOff.ShowInserMsgBaloon(u"ann@example.com"_s);
    EXPECT_TRUE(off.texts.isEmpty());
}
