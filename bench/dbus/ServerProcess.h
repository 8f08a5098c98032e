#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

// Resident memory of a process as /proc/PID/status reports it, in bytes.
struct MemoryUse {
    qint64 peak = 0;     // VmHWM
    qint64 resident = 0; // VmRSS
};

struct StopResult {
    bool exitedNormally = false; // not killed by a signal
    int exitCode = -1;
    double seconds = 0;
};

// The real parcelwick, headless, on the benchmark's bus with its own data folder.
class ServerProcess {
public:
    ServerProcess(QString program, QString dataFolder, QString busAddress, QString logFile);
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts the program and waits until its bus name has an owner, asking over control.
    // Returns the seconds that took. Throws BenchError when it ends or does not get there.
    double start(QDBusConnection &control, int timeoutMs = 60000);
    // Reads /proc/PID/status of the running program. Throws BenchError.
    MemoryUse memory() const;
    // Sends SIGTERM and waits for the end.
    StopResult stop(int timeoutMs = 120000);
    qint64 pid() const { return m_process.processId(); }

private:
    QString m_program;
    QString m_dataFolder;
    QString m_busAddress;
    QString m_logFile;
    QProcess m_process;
};
