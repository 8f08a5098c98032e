#pragma once

#include "config/SettingsMemory.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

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

// The progress shown towards the next send: the window mirrors it in a progress bar.
class ProgressModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    int Max() const { return m_max; }
    void setMax(int value);
    int Step() const { return m_step; }
    void setStep(int value) { m_step = value; }
    int Position() const { return m_position; }
    void setPosition(int value);

Q_SIGNALS:
    void changed();

private:
    int m_max = 100;
    int m_step = 10;
    int m_position = 0;
};

// Paces the send cycle: the send timer calls OnTimer once per interval, the tick timer
// advances the progress once per second. Starting, stopping and resetting the counter is the
// message provider's business.
class TTimerController : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultInterval = 30000;
    static constexpr quint32 TickInterval = 1000;

    // Reads the interval (section MainTimer, key TimerInterval) from the settings file.
    explicit TTimerController(const QString &settingsPath, QObject *parent = nullptr);
    ~TTimerController() override;

    // Writes the interval to the settings file when the key is missing or not in its decimal form,
    // so the key exists after every start and normal end; a value someone else wrote meanwhile is
    // kept. Throws ConfigError.
    void SaveInterval();
    // Reads the interval again; a changed one restarts the send timer, when it runs, from zero.
    void LoadInterval();
    // Starts both timers counting from zero, or stops them.
    void SetWorking(bool working);

    // Called at every send event; nothing happens while it is empty.
    std::function<void()> OnTimer;
    // Grows by the progress step at every tick; the provider sets it back to 0.
    qint32 TickTimerCounter = 0;
    IntervalTimer Timer;
    ProgressModel TimerPGB;
    IntervalTimer TickTimer;

private:
    void sendStep();
    void tickStep();
    void applyInterval();

    const QString m_settingsPath;
    SettingsMemory m_memory;
    qint32 FTimerInterval = DefaultInterval;
};
