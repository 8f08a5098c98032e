#pragma once

#include "dbus/WorkerResult.h"

#include <QProcess>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// The client processes of the benchmark (this program started again with --worker), each with
// its own bus connection, driven line by line over their standard input and output.
class WorkerPool {
public:
    WorkerPool(QString program, QStringList commonArguments);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // Starts count clients and waits until each is connected. Throws BenchError.
    void start(int count);
    int size() const { return int(m_workers.size()); }
    // Sends commands[i] to client i, all at once, and returns their answers in the same order.
    // whileWaiting runs every few milliseconds until all have answered. Throws BenchError.
    std::vector<WorkerResult> run(const QList<QByteArray> &commands, const std::function<void()> &whileWaiting = {});
    // Sends the same command to the first count clients.
    std::vector<WorkerResult> runOn(int count, const QByteArray &command,
                                    const std::function<void()> &whileWaiting = {});
    void quit();

private:
    QString m_program;
    QStringList m_arguments;
    std::vector<std::unique_ptr<QProcess>> m_workers;
};
