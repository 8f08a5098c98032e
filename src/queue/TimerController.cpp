#include "queue/TimerController.h"

#include "config/IniFile.h"

#include <limits>

using namespace Qt::StringLiterals;

IntervalTimer::IntervalTimer(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &IntervalTimer::wake);
    m_clock.start();
}

void IntervalTimer::setInterval(quint32 ms)
{
    m_interval = ms;
    if (m_enabled) {
        setEnabled(false);
        setEnabled(true);
    }
}

void IntervalTimer::setEnabled(bool enabled)
{
    ++m_generation;
    m_timer.stop();
    m_enabled = enabled;
    if (!enabled || m_interval == 0)
        return;
    m_due = m_clock.elapsed() + m_interval;
    arm();
}

void IntervalTimer::arm()
{
    // A QTimer waits at most INT_MAX ms; longer intervals are waited for in pieces.
    const qint64 remaining = std::max<qint64>(0, m_due - m_clock.elapsed());
    m_timer.start(static_cast<int>(std::min<qint64>(remaining, std::numeric_limits<int>::max())));
}

void IntervalTimer::wake()
{
    const qint64 handedOver = m_clock.elapsed();
    if (handedOver < m_due) {
        arm();
        return;
    }
    const quint64 generation = m_generation;
    Q_EMIT fired();
    // The handler may have disabled or restarted the timer: then that decides the next event.
    if (generation != m_generation || !m_enabled)
        return;
    m_due = handedOver + m_interval;
    arm();
}

void ProgressModel::setMax(int value)
{
    if (m_max == value)
        return;
    m_max = value;
    Q_EMIT changed();
}

void ProgressModel::setPosition(int value)
{
    if (m_position == value)
        return;
    m_position = value;
    Q_EMIT changed();
}

TTimerController::TTimerController(const QString &settingsPath, QObject *parent)
    : QObject(parent)
    , m_settingsPath(settingsPath)
{
    connect(&Timer, &IntervalTimer::fired, this, &TTimerController::sendStep);
    TickTimer.setInterval(TickInterval);
    connect(&TickTimer, &IntervalTimer::fired, this, &TTimerController::tickStep);
    TimerPGB.setStep(10);
    TickTimerCounter = 0;
    LoadInterval();
}

TTimerController::~TTimerController() = default;

void TTimerController::LoadInterval()
{
    const IniFile ini(m_settingsPath);
    const qint32 interval = m_memory.readInteger(ini, u"MainTimer", u"TimerInterval", DefaultInterval);
    const bool changed = interval != FTimerInterval || Timer.interval() != static_cast<quint32>(interval);
    FTimerInterval = interval;
    if (changed)
        applyInterval();
}

void TTimerController::applyInterval()
{
    // A negative value is taken as the unsigned number of the same bits, as the timer holds it.
    const auto interval = static_cast<quint32>(FTimerInterval);
    Timer.setInterval(interval);
    TimerPGB.setMax(static_cast<int>(interval / TickInterval * 10));
    if (Timer.isEnabled()) {
        // The progress counts towards the send that the new interval brings.
        TickTimer.setEnabled(true);
        TickTimerCounter = 0;
    }
}

void TTimerController::SetWorking(bool working)
{
    Timer.setEnabled(working);
    TickTimer.setEnabled(working);
    TickTimerCounter = 0;
}

void TTimerController::SaveInterval()
{
    IniFile ini(m_settingsPath);
    m_memory.beginSave();
    m_memory.writeInteger(ini, u"MainTimer", u"TimerInterval", FTimerInterval);
    m_memory.finishSave(ini);
}

void TTimerController::sendStep()
{
    if (OnTimer)
        OnTimer();
}

void TTimerController::tickStep()
{
    // The counter has no upper limit; it only stops short of overflowing.
    if (TickTimerCounter <= std::numeric_limits<qint32>::max() - TimerPGB.Step())
        TickTimerCounter += TimerPGB.Step();
    TimerPGB.setPosition(TickTimerCounter);
}
