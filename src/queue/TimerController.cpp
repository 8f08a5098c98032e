#include "queue/TimerController.h"

#include "config/IniFile.h"
#include "config/SettingsKeys.h"

#include <limits>

using namespace parcelwick::config;
using namespace parcelwick::queue;

using namespace Qt::StringLiterals;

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
    const qint32 interval =
        m_memory.readInteger(ini, keys::maintimer::Section, keys::maintimer::TimerInterval, DefaultInterval);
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
    m_memory.writeInteger(ini, keys::maintimer::Section, keys::maintimer::TimerInterval, FTimerInterval);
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
