/*
 * Carries a signal from its handler into Qt's event loop over a non-blocking socket pair, since a
 * handler cannot emit: onSignal writes at relayFds[0], and the notifier wakes for relayFds[1],
 * where the lambda reads and emits.
 */
#include "app/SignalRelay.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace parcelwick::app {

namespace {
// Global because a plain handler function has no object to reach, which allows one SignalRelay at
// a time.
int relayFds[2] = {-1, -1};

void onSignal(int signal)
{
    // Only async-signal-safe work here: one byte naming the signal into the pipe.
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const auto written = ::write(relayFds[0], &byte, 1);
}
} // namespace

SignalRelay::SignalRelay(QObject *parent)
    : QObject(parent)
{
    // On failure no handler is installed, and the signals keep the action they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, relayFds) != 0)
        return;
    m_notifier = new QSocketNotifier(relayFds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // Flags gather everything waiting before anything is emitted: SIGHUP, SIGHUP, SIGTERM give
        // one reload and then one termination.
        bool end = false;
        bool reload = false;
        for (ssize_t n; (n = ::read(relayFds[1], buffer, sizeof buffer)) > 0;) {
            for (ssize_t i = 0; i < n; ++i)
                (buffer[i] == SIGHUP ? reload : end) = true;
        }
        if (reload)
            Q_EMIT reloadRequested();
        if (end)
            Q_EMIT terminationRequested();
    });
    // Handlers come last, once the pair they write to and its notifier exist.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

// The default actions return before the descriptors close, so a later signal does not write to a
// closed number.
SignalRelay::~SignalRelay()
{
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    delete m_notifier;
    m_notifier = nullptr;
    for (int &fd : relayFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace parcelwick::app
