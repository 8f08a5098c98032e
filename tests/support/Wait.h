#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

// Serves the event loop until done() holds or the time-out passes; returns done().
template <typename Predicate> bool waitFor(Predicate done, int timeoutMs = 10000)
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
