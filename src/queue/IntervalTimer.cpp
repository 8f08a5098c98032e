#include "queue/IntervalTimer.h"

#include <algorithm>
#include <limits>

namespace parcelwick::queue {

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

} // namespace parcelwick::queue
