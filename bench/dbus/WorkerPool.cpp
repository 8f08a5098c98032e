/*
 * Drives child processes through a line protocol: each prints ready once, then answers every
 * command line with one result line until it is told to quit. start() fills m_workers, run() sends
 * all commands before it reads an answer so that the clients work in parallel, and quit() ends
 * them and empties the pool. A client's position in m_workers is also its --worker number, which
 * ties commands, answers and error messages together.
 */
#include "dbus/WorkerPool.h"

#include "dbus/BenchError.h"
#include "dbus/EndWithParent.h"

#include <QElapsedTimer>

using namespace Qt::StringLiterals;

namespace {
// A whole line from process, waiting for it; throws when the process ends or stays silent.
QByteArray readLine(QProcess &process, int index, const std::function<void()> &whileWaiting, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // A complete line is returned even if the process has ended since, because the state is
    // checked only when none is there. The callback runs in this thread between waits of at most
    // 10 ms, so a slow one delays the timeout check.
    while (!process.canReadLine()) {
        if (process.state() == QProcess::NotRunning)
            throw BenchError(u"client %1 ended unexpectedly (exit code %2)"_s.arg(index).arg(process.exitCode()));
        if (clock.elapsed() > timeoutMs)
            throw BenchError(u"client %1 did not answer within %2 ms"_s.arg(index).arg(timeoutMs));
        process.waitForReadyRead(10);
        if (whileWaiting)
            whileWaiting();
    }
    return process.readLine();
}

// Ten minutes for each answer, counted from when its reading begins, not from the sending of the
// command.
constexpr int AnswerTimeoutMs = 600000;
} // namespace

WorkerPool::WorkerPool(QString program, QStringList commonArguments)
    : m_program(std::move(program))
    , m_arguments(std::move(commonArguments))
{
}

WorkerPool::~WorkerPool()
{
    quit();
}

void WorkerPool::start(int count)
{
    for (int i = 0; i < count; ++i) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        endWithParent(*process);
        process->start(m_program, m_arguments + QStringList{u"--worker"_s, QString::number(i)});
        if (!process->waitForStarted(10000))
            throw BenchError(u"Cannot start client %1: %2"_s.arg(i).arg(process->errorString()));
        m_workers.push_back(std::move(process));
    }
    // Waiting in a second loop lets the clients start up side by side. Indexes begin at 0, so the
    // pool must be empty when start() is called.
    for (int i = 0; i < count; ++i) {
        if (readLine(*m_workers[size_t(i)], i, {}, 30000).trimmed() != "ready")
            throw BenchError(u"client %1 did not connect"_s.arg(i));
    }
}

std::vector<WorkerResult> WorkerPool::run(const QList<QByteArray> &commands, const std::function<void()> &whileWaiting)
{
    if (commands.size() > size())
        throw BenchError(u"%1 commands for %2 clients"_s.arg(commands.size()).arg(size()));
    // QProcess only buffers a write; push each command into its pipe now, or a client would get
    // it only once the previous one's answer has been read, and the clients would run in turn.
    for (qsizetype i = 0; i < commands.size(); ++i)
        m_workers[size_t(i)]->write(commands[i] + '\n');
    for (qsizetype i = 0; i < commands.size(); ++i) {
        QProcess &process = *m_workers[size_t(i)];
        while (process.bytesToWrite() > 0) {
            if (!process.waitForBytesWritten(10000))
                throw BenchError(u"Cannot send a command to client %1"_s.arg(i));
        }
    }
    std::vector<WorkerResult> results;
    // One line is read per command, which keeps the pipes in step for the next run.
    for (qsizetype i = 0; i < commands.size(); ++i) {
        const QByteArray line = readLine(*m_workers[size_t(i)], int(i), whileWaiting, AnswerTimeoutMs);
        const std::optional<WorkerResult> result = WorkerResult::fromLine(line);
        if (!result)
            throw BenchError(u"client %1 answered: %2"_s.arg(i).arg(QString::fromUtf8(line.left(200))));
        results.push_back(*result);
    }
    return results;
}

std::vector<WorkerResult> WorkerPool::runOn(int count, const QByteArray &command,
                                            const std::function<void()> &whileWaiting)
{
    QList<QByteArray> commands;
    for (int i = 0; i < count; ++i)
        commands << command;
    return run(commands, whileWaiting);
}

void WorkerPool::quit()
{
    for (auto &process : m_workers) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->write("quit\n");
        process->closeWriteChannel();
    }
    // Every running client has its quit by now, so they shut down together and the waits overlap.
    for (auto &process : m_workers) {
        if (!process->waitForFinished(10000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    // With the list empty, a later call such as the destructor's does nothing.
    m_workers.clear();
}
