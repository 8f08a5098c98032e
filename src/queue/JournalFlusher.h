#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace parcelwick::queue {

// Runs fdatasync on a thread of its own, so the main thread keeps taking calls while a slow disk
// works; whatever is written during one flush is covered by the next.
class JournalFlusher {
public:
    // Called on the flusher's thread with the sequence number the flush covered, 0 or errno, and
    // how long the flush took.
    using Done = std::function<void(quint64 sequence, int error, qint64 nanoseconds)>;

    explicit JournalFlusher(Done done);
    ~JournalFlusher(); // waits for a running flush
    JournalFlusher(const JournalFlusher &) = delete;
    JournalFlusher &operator=(const JournalFlusher &) = delete;

    // Flushes fd, a duplicate that the flusher closes afterwards, covering records up to sequence.
    void submit(int fd, quint64 sequence);

private:
    void run();

    Done m_done;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<std::pair<int, quint64>> m_request;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace parcelwick::queue
