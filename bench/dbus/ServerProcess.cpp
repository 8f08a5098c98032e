/*
 * Runs the server as a child process and measures its start-up time, memory and shutdown time.
 * start() passes the bus address and data folder in environment variables, then polls the bus
 * until the name is owned. memory() needs the process running, and stop() asks it to end. They all
 * share m_process, and the destructor kills it if it is still running.
 */
#include "dbus/ServerProcess.h"

#include "core/BusNames.h"
#include "dbus/BenchError.h"
#include "dbus/EndWithParent.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <csignal>

using namespace parcelwick::core;

using namespace Qt::StringLiterals;

ServerProcess::ServerProcess(QString program, QString dataFolder, QString busAddress, QString logFile)
    : m_program(std::move(program))
    , m_dataFolder(std::move(dataFolder))
    , m_busAddress(std::move(busAddress))
    , m_logFile(std::move(logFile))
{
}

ServerProcess::~ServerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

double ServerProcess::start(QDBusConnection &control, int timeoutMs)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_busAddress);
    env.insert(u"PARCELWICK_HEADLESS"_s, u"1"_s);
    env.insert(u"PARCELWICK_HOME"_s, m_dataFolder);
    env.remove(u"DISPLAY"_s);
    env.remove(u"WAYLAND_DISPLAY"_s);
    m_process.setProcessEnvironment(env);
    endWithParent(m_process);
    m_process.setStandardOutputFile(m_logFile, QIODevice::Append);
    // Both streams append to one file, so neither overwrites the other and a restart keeps the
    // earlier log.
    m_process.setStandardErrorFile(m_logFile, QIODevice::Append);

    QElapsedTimer clock;
    clock.start();
    m_process.start(m_program, {});
    if (!m_process.waitForStarted(10000))
        throw BenchError(u"Cannot start %1: %2"_s.arg(m_program, m_process.errorString()));
    while (true) {
        // A failed reply counts as not owned yet and is asked again. The name must have no other
        // owner on this bus, or the wait would end at the first poll.
        const QDBusReply<bool> owned = control.interface()->isServiceRegistered(Automation::ServiceName);
        if (owned.isValid() && owned.value())
            return double(clock.nsecsElapsed()) / 1e9;
        if (m_process.state() == QProcess::NotRunning)
            throw BenchError(u"parcelwick ended during start-up with exit code %1 (see %2)"_s.arg(m_process.exitCode())
                                 .arg(m_logFile));
        if (clock.elapsed() > timeoutMs)
            throw BenchError(u"parcelwick did not take the bus name within %1 ms"_s.arg(timeoutMs));
        QThread::msleep(2);
    }
}

MemoryUse ServerProcess::memory() const
{
    QFile status(u"/proc/%1/status"_s.arg(pid()));
    if (!status.open(QIODevice::ReadOnly))
        throw BenchError(u"Cannot read %1: %2"_s.arg(status.fileName(), status.errorString()));
    MemoryUse use;
    const auto kilobytes = [](const QByteArray &line) {
        // Turns "VmRSS:   2048 kB" into 2097152: the first word after the colon, times 1024.
        return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    };
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            use.peak = kilobytes(line);
        else if (line.startsWith("VmRSS:"))
            use.resident = kilobytes(line);
    }
    return use;
}

StopResult ServerProcess::stop(int timeoutMs)
{
    StopResult result;
    // This check must come before the signal: processId() is 0 once the process has ended, and
    // kill() with 0 would signal the benchmark's own process group. The default result, with exit
    // code -1, is returned here and after a forced kill.
    if (m_process.state() == QProcess::NotRunning)
        return result;
    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(pid()), SIGTERM);
    if (!m_process.waitForFinished(timeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(5000);
        return result;
    }
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    result.exitedNormally = m_process.exitStatus() == QProcess::NormalExit;
    result.exitCode = m_process.exitCode();
    return result;
}
