#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A dbus-daemon of the benchmark's own, with its own configuration and socket in a temporary
// folder; never the developer's session bus.
class BusDaemon {
public:
    BusDaemon() = default;
    ~BusDaemon();
    BusDaemon(const BusDaemon &) = delete;
    BusDaemon &operator=(const BusDaemon &) = delete;

    // Starts the daemon and returns its address. Throws BenchError.
    QString start();
    QString address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};
