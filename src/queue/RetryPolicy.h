#pragma once

#include "queue/QueueRow.h"

#include <QString>

namespace parcelwick::queue {

// How the send cycle treats failures that repeat, from [MainTimer] of the settings file:
// MaxRetryDelay (seconds), HoldAfterPermanent and ExpireAfterDays. The keys are read, never
// written: a settings file without them works as the defaults say.
struct RetryPolicy {
    static constexpr int DefaultMaxRetryDelaySeconds = 3600;
    static constexpr int DefaultHoldAfterPermanent = 3;

    // A row that failed n times waits interval × 2^(n-1) after its last attempt, at most this
    // long; 0 turns back-off off (every row is due at once, in turn).
    qint64 maxRetryDelayMs = qint64(DefaultMaxRetryDelaySeconds) * 1000;
    // This many failures for good in a row hold a row; 0 never holds.
    int holdAfterPermanent = DefaultHoldAfterPermanent;
    // A row queued longer than this many days is held; 0 never.
    int expireAfterDays = 0;

    static RetryPolicy read(const QString &settingsPath);

    // How long a row that failed `failures` times waits after its last attempt.
    qint64 retryDelayMs(qint32 failures, qint64 intervalMs) const;
    // Whether the send cycle may take row at time now (ms since the epoch): not held, and its
    // wait after the last attempt is over (rows never attempted, or attempted before attempt
    // times were kept, are due at once).
    bool isDue(const QueueRow &row, qint64 now, qint64 intervalMs) const;
    // Whether row has waited in the queue longer than expireAfterDays.
    bool hasExpired(const QueueRow &row, qint64 now) const;
};

} // namespace parcelwick::queue
