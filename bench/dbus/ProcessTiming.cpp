/*
 * Times a program by running it count times in sequence, with one clock around the whole loop. The
 * argument and environment arrays are built before the clock starts, so the time covers creating,
 * running and reaping the processes. An unsuccessful run is counted and the loop goes on, while a
 * failed spawn throws. ProcessRuns::add merges the totals of several such batches.
 */
#include "dbus/ProcessTiming.h"

#include "dbus/BenchError.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

using namespace Qt::StringLiterals;

namespace {
// argv or envp for posix_spawn: the strings, and the pointers to them ending in nullptr.
class CStrings {
public:
    explicit CStrings(const QStringList &strings)
    {
        for (const QString &s : strings)
            m_storage.push_back(s.toLocal8Bit());
        // Pointers are taken only after m_storage has its final size, and they are valid only
        // while this object lives.
        for (QByteArray &s : m_storage)
            m_pointers.push_back(s.data());
        m_pointers.push_back(nullptr);
    }
    char **get() { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_storage;
    std::vector<char *> m_pointers;
};
} // namespace

// Summing runs and seconds separately weights rate() by time: 100 runs in 2 s and 100 in 3 s give
// 40 per second, not the mean of 50 and 33.3.
void ProcessRuns::add(const ProcessRuns &more)
{
    runs += more.runs;
    failures += more.failures;
    seconds += more.seconds;
    if (firstFailure.isEmpty())
        firstFailure = more.firstFailure;
}

ProcessRuns runProcesses(const QStringList &arguments, const QStringList &environment, const QString &inputFile,
                         int count)
{
    QStringList variables = environment;
    for (char **e = environ; *e; ++e) {
        const QString variable = QString::fromLocal8Bit(*e);
        const QString name = variable.section(u'=', 0, 0) + u'=';
        // The = belongs to the compared name, so a given HOMEDIR=/x does not suppress the
        // inherited HOME.
        if (std::none_of(environment.begin(), environment.end(), [&](const QString &v) { return v.startsWith(name); }))
            variables << variable;
    }
    CStrings argv(arguments);
    CStrings envp(variables);
    const QByteArray input = QFile::encodeName(inputFile.isEmpty() ? u"/dev/null"_s : inputFile);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Each child opens the input itself, so every run reads it from the start.
    posix_spawn_file_actions_addopen(&actions, 0, input.constData(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    ProcessRuns result;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        pid_t pid = 0;
        const int error = ::posix_spawn(&pid, argv.get()[0], &actions, nullptr, argv.get(), envp.get());
        if (error != 0) {
            posix_spawn_file_actions_destroy(&actions);
            throw BenchError(
                u"Cannot start %1: %2"_s.arg(arguments.value(0), QString::fromLocal8Bit(std::strerror(error))));
        }
        int status = 0;
        // A signal can interrupt the wait; without the retry status would stay 0, which reads as
        // success.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ++result.runs;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++result.failures;
            if (result.firstFailure.isEmpty())
                result.firstFailure = WIFEXITED(status) ? u"exit code %1"_s.arg(WEXITSTATUS(status))
                                                        : u"signal %1"_s.arg(WTERMSIG(status));
        }
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    posix_spawn_file_actions_destroy(&actions);
    return result;
}
