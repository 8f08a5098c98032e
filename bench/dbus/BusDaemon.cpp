/*
 * Runs a private dbus-daemon for the benchmark. start() writes a configuration into the temporary
 * folder, launches the daemon with it and reads the address the daemon prints; the destructor ends
 * the process. The destructor's body runs before the members are destroyed, so the folder with the
 * socket outlasts the daemon.
 */
#include "dbus/BusDaemon.h"

#include "dbus/BenchError.h"
#include "dbus/EndWithParent.h"

#include <QFile>

using namespace Qt::StringLiterals;

BusDaemon::~BusDaemon()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        // A daemon that ignores the polite request for 5 seconds is killed, and the second wait
        // collects it.
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}

QString BusDaemon::start()
{
    if (!m_dir.isValid())
        throw BenchError(u"Cannot create a temporary folder for the bus: %1"_s.arg(m_dir.errorString()));
    // The limits are those of the stock session bus: the built-in ones (128 pending replies a
    // connection) are meant for the system bus and would throttle pipelined calls.
    const QString config = m_dir.filePath(u"bus.conf"_s);
    const QString text = uR"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="max_replies_per_connection">50000</limit>
  <limit name="reply_timeout">300000</limit>
</busconfig>
)"_s.arg(m_dir.path());
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
        throw BenchError(u"Cannot write %1: %2"_s.arg(config, file.errorString()));
    file.close();

    endWithParent(m_daemon);
    m_daemon.setStandardErrorFile(m_dir.filePath(u"daemon.log"_s));
    // With --nofork the daemon stays the direct child that m_daemon controls, and
    // --print-address=1 sends the address to the standard output read below.
    m_daemon.start(u"dbus-daemon"_s, {u"--config-file="_s + config, u"--nofork"_s, u"--print-address=1"_s});
    if (!m_daemon.waitForStarted(10000))
        throw BenchError(u"Cannot start dbus-daemon: %1"_s.arg(m_daemon.errorString()));
    while (!m_daemon.canReadLine()) {
        if (!m_daemon.waitForReadyRead(10000))
            throw BenchError(u"dbus-daemon printed no address"_s);
    }
    // The line break must go, or it would become part of the address.
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    return m_address;
}
