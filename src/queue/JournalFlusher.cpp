/*
 * Holds at most one waiting request, which submit() replaces and run() takes out, both under
 * m_mutex. The flush and m_done run with the mutex released, so submit() does not wait for the
 * disk.
 */
#include "queue/JournalFlusher.h"

#include "core/DurableFile.h"

#include <cerrno>
#include <chrono>
#include <unistd.h>

using namespace parcelwick::core;

namespace parcelwick::queue {

// m_thread is declared last, so the mutex and flags exist before run() uses them.
JournalFlusher::JournalFlusher(Done done)
    : m_done(std::move(done))
    , m_thread([this] { run(); })
{
}

JournalFlusher::~JournalFlusher()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
    if (m_request)
        ::close(m_request->first);
}

void JournalFlusher::submit(int fd, quint64 sequence)
{
    {
        std::lock_guard lock(m_mutex);
        // If 5 still waits when 6 arrives, m_done is called for 6 alone.
        if (m_request) // an unstarted request is covered by this one
            ::close(m_request->first);
        m_request = {fd, sequence};
    }
    m_wake.notify_one();
}

void JournalFlusher::run()
{
    for (;;) {
        std::pair<int, quint64> request;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || m_request; });
            // Stop wins over a waiting request, whose descriptor the destructor then closes
            // unflushed.
            if (m_stop)
                return;
            request = *m_request;
            m_request.reset();
        }
        const auto started = std::chrono::steady_clock::now();
        // errno is saved here, before close() can change it.
        const int error = DurableFile::syncData(request.first) == 0 ? 0 : errno;
        const auto took = std::chrono::steady_clock::now() - started;
        ::close(request.first);
        m_done(request.second, error, std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
    }
}

} // namespace parcelwick::queue
