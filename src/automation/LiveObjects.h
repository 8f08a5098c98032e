#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QSet>

namespace parcelwick::automation {

// Counts the clients that hold the automation object: every bus connection that has called one
// of its methods counts once, until it leaves the bus.
class LiveObjects : public QObject {
    Q_OBJECT
public:
    explicit LiveObjects(const QDBusConnection &connection, QObject *parent = nullptr);

    // Notes a call from the connection with this unique bus name.
    void noteCaller(const QString &uniqueName);
    int count() const { return static_cast<int>(m_clients.size()); }

Q_SIGNALS:
    void countChanged(int count);

private:
    void drop(const QString &uniqueName);

    QDBusConnection m_connection;
    QDBusServiceWatcher m_watcher;
    QSet<QString> m_clients;
};

} // namespace parcelwick::automation
