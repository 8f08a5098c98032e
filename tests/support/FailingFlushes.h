#pragma once

#include "queue/JournalFlusher.h"

#include <cerrno>

// While it lives, every flush of the queue's files fails with EIO, as on a failing disk; the
// data written before stays where the kernel put it. Header-only: for tests that link the queue.
class FailingFlushes {
public:
    FailingFlushes() { setJournalSyncForTests(&fail); }
    ~FailingFlushes() { setJournalSyncForTests(nullptr); }
    FailingFlushes(const FailingFlushes &) = delete;
    FailingFlushes &operator=(const FailingFlushes &) = delete;

private:
    static int fail(int)
    {
        errno = EIO;
        return -1;
    }
};
