#pragma once

#include "config/SettingsMemory.h"
#include "presentation/ProgressModel.h"
#include "queue/IntervalTimer.h"

#include <QObject>

#include <functional>

// Paces the send cycle: the send timer calls OnTimer once per interval, the tick timer
// advances the progress once per second. When it works is the message provider's business
// (SetWorking).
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
    // The send interval in milliseconds, as last read.
    qint32 interval() const { return FTimerInterval; }
    // Starts both timers counting from zero, or stops them.
    void SetWorking(bool working);

    // Called at every send event; nothing happens while it is empty.
    std::function<void()> OnTimer;
    // Grows by the progress step at every tick; the provider sets it back to 0.
    qint32 TickTimerCounter = 0;
    parcelwick::queue::IntervalTimer Timer;
    parcelwick::presentation::ProgressModel TimerPGB;
    parcelwick::queue::IntervalTimer TickTimer;

private:
    void sendStep();
    void tickStep();
    void applyInterval();

    const QString m_settingsPath;
    parcelwick::config::SettingsMemory m_memory;
    qint32 FTimerInterval = DefaultInterval;
};
