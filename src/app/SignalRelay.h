#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a Qt signal on the main thread.
class SignalRelay : public QObject {
    Q_OBJECT
public:
    explicit SignalRelay(QObject *parent = nullptr);
    ~SignalRelay() override;

Q_SIGNALS:
    void terminationRequested();

private:
    QSocketNotifier *m_notifier = nullptr;
};
