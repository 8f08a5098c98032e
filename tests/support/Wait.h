#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

// How long a test waits for what it expects to happen (a program to start, answer or end, a
// delivery, a reply on the bus): a bound on failure, not a measure. Sized for a loaded 2-core
// machine with a second copy of the suite (sanitized) beside it; every wait ends on its event, so
// a passing test never waits this long. A wait that asserts something does NOT happen stays short.
constexpr int ProcessWaitMs = 60000;

// Serves the event loop until done() holds or the time-out passes; returns done().
template <typename Predicate> bool waitFor(Predicate done, int timeoutMs = ProcessWaitMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}
