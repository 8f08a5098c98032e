#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A dbus-daemon of the test's own, never the developer's session bus. Services are activated
// from the given service folder with the daemon's environment.
class PrivateBus {
public:
    // serviceDir empty: <temporary>/services. environment: what activated programs get. The
    // limits are those of Debian's session bus; maxMessageSize sets a lower one for a message.
    explicit PrivateBus(const QString &serviceDir = {},
                        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                        qint64 maxMessageSize = 1000000000);
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    QString serviceDir() const { return m_serviceDir; }
    // A new connection to this bus under its own connection name; disconnect() closes it.
    QDBusConnection connect(const QString &name);
    void disconnect(const QString &name);
    // The process environment with this bus as the session bus and no desktop.
    QProcessEnvironment environment() const;

private:
    QTemporaryDir m_dir;
    QString m_serviceDir;
    QString m_address;
    QProcess m_daemon;
    QStringList m_connections;
};
