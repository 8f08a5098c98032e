#pragma once

#include <QObject>

class QSocketNotifier;

namespace parcelwick::app {

// Turns SIGTERM and SIGINT (end in order) and SIGHUP (read the settings again) into Qt signals
// on the main thread.
class SignalRelay : public QObject {
    Q_OBJECT
public:
    explicit SignalRelay(QObject *parent = nullptr);
    ~SignalRelay() override;

Q_SIGNALS:
    void terminationRequested();
    void reloadRequested();

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace parcelwick::app
