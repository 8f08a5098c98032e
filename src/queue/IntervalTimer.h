#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace parcelwick::queue {

// A timer whose events come on the main thread, never early and never overlapping. The first
// event comes one full interval after enabling; after an event the next one is due one interval
// after the moment that event was handed over (at once when the handler took longer). Disabling
// stops it; enabling again counts from zero. The interval is an unsigned 32-bit number of
// milliseconds, so it can be longer than one QTimer can wait; 0 means no events at all.
class IntervalTimer : public QObject {
    Q_OBJECT
public:
    explicit IntervalTimer(QObject *parent = nullptr);

    quint32 interval() const { return m_interval; }
    void setInterval(quint32 ms);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

Q_SIGNALS:
    void fired();

private:
    void arm();
    void wake();

    QTimer m_timer;
    QElapsedTimer m_clock;
    quint32 m_interval = 1000;
    bool m_enabled = false;
    qint64 m_due = 0;         // m_clock time of the next event
    quint64 m_generation = 0; // changes at every enabling and disabling
};

} // namespace parcelwick::queue
