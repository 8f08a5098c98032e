#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QStringList>

// Records every signal of one interface that reaches a connection, in arrival order.
class BusSignals : public QObject {
    Q_OBJECT
public:
    BusSignals(QDBusConnection connection, const QString &path, const QString &interface);

    QList<QDBusMessage> received;
    // "Name(arg, arg)" for every signal received, e.g. "AttemptFailed(3, 1, text)".
    QStringList summary() const;

private Q_SLOTS:
    void record(const QDBusMessage &message) { received.append(message); }
};
