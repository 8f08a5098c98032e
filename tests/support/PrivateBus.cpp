/*
 * Runs a dbus-daemon with a configuration of its own and opens named connections to it. The
 * constructor writes the configuration, starts the daemon and reads the address it prints;
 * connect() and environment() depend on that address, which stays empty when a step fails. The
 * destructor drops the connections before it stops the daemon.
 */
#include "support/PrivateBus.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

PrivateBus::PrivateBus(const QString &serviceDir, const QProcessEnvironment &environment, qint64 maxMessageSize)
    : m_serviceDir(serviceDir.isEmpty() ? m_dir.filePath(u"services"_s) : serviceDir)
{
    QDir().mkpath(m_serviceDir);
    const QString config = m_dir.filePath(u"bus.conf"_s);
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QString text = uR"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <servicedir>%2</servicedir>
  <!-- The limits of Debian's session bus (/usr/share/dbus-1/session.conf), not the daemon's
       lower built-in defaults: what a real caller may send is what the tests send. -->
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_incoming_unix_fds">250000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_outgoing_unix_fds">250000000</limit>
  <limit name="max_message_size">%3</limit>
  <limit name="max_replies_per_connection">50000</limit>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)"_s.arg(m_dir.path(), m_serviceDir, QString::number(maxMessageSize));
    file.write(text.toUtf8());
    // Closing flushes the text, so the daemon finds the whole configuration when it starts.
    file.close();

    // Services the daemon activates inherit this environment, so it is made headless like the one
    // environment() returns.
    QProcessEnvironment env = environment;
    env.insert(u"PARCELWICK_HEADLESS"_s, u"1"_s);
    env.remove(u"DISPLAY"_s);
    env.remove(u"WAYLAND_DISPLAY"_s);
    m_daemon.setProcessEnvironment(env);
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    // Errors go to a file, which leaves standard output to the address and needs no reader.
    m_daemon.setStandardErrorFile(m_dir.filePath(u"daemon.log"_s));
    // With --nofork the daemon stays this child process, so terminate() and kill() reach it.
    m_daemon.start(u"dbus-daemon"_s, {u"--config-file="_s + config, u"--nofork"_s, u"--print-address=1"_s});
    if (!m_daemon.waitForStarted(ProcessWaitMs))
        return;
    // One read may bring only part of the line, so this goes on until it is complete; a timeout or
    // an exit ends the loop.
    while (m_daemon.waitForReadyRead(ProcessWaitMs)) {
        if (m_daemon.canReadLine()) {
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
            break;
        }
    }
}

PrivateBus::~PrivateBus()
{
    // Qt keeps named connections in a process-wide registry until they are disconnected by name.
    for (const QString &name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(ProcessWaitMs))
            m_daemon.kill();
        m_daemon.waitForFinished(ProcessWaitMs);
    }
}

QDBusConnection PrivateBus::connect(const QString &name)
{
    m_connections << name;
    return QDBusConnection::connectToBus(m_address, name);
}

void PrivateBus::disconnect(const QString &name)
{
    // Forgotten here so that the destructor does not disconnect the name again.
    m_connections.removeAll(name);
    QDBusConnection::disconnectFromBus(name);
}

QProcessEnvironment PrivateBus::environment() const
{
    // Starts from this process's environment, not from the one given to the constructor.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_address);
    env.insert(u"PARCELWICK_HEADLESS"_s, u"1"_s);
    env.remove(u"DISPLAY"_s);
    env.remove(u"WAYLAND_DISPLAY"_s);
    return env;
}
