#pragma once

#include "core/DurableFile.h"

#include <cerrno>

// While it lives, every flush of the queue's files fails with EIO, as on a failing disk; the
// data written before stays where the kernel put it. Header-only.
class FailingFlushes {
public:
    FailingFlushes() { parcelwick::core::DurableFile::setSyncForTests(&fail); }
    ~FailingFlushes() { parcelwick::core::DurableFile::setSyncForTests(nullptr); }
    FailingFlushes(const FailingFlushes &) = delete;
    FailingFlushes &operator=(const FailingFlushes &) = delete;

private:
    static int fail(int)
    {
        errno = EIO;
        return -1;
    }
};
