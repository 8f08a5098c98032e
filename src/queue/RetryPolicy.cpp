/*
 * Turns the settings into limits for back-off, holding and expiry, then answers from a row's
 * fields and a time the caller passes in; it reads no clock and changes no row.
 */
#include "queue/RetryPolicy.h"

#include "config/IniFile.h"
#include "config/SettingsKeys.h"

#include <algorithm>

using namespace parcelwick::config;

namespace parcelwick::queue {

RetryPolicy RetryPolicy::read(const QString &settingsPath)
{
    const IniFile ini(settingsPath);
    RetryPolicy policy;
    // A negative value is a typing error, not a wish: the default stands then.
    const int maxDelay =
        ini.readInteger(keys::maintimer::Section, keys::maintimer::MaxRetryDelay, DefaultMaxRetryDelaySeconds);
    // Widened before multiplying: a large number of seconds times 1000 would overflow an int.
    policy.maxRetryDelayMs = qint64(maxDelay >= 0 ? maxDelay : DefaultMaxRetryDelaySeconds) * 1000;
    const int hold =
        ini.readInteger(keys::maintimer::Section, keys::maintimer::HoldAfterPermanent, DefaultHoldAfterPermanent);
    policy.holdAfterPermanent = hold >= 0 ? hold : DefaultHoldAfterPermanent;
    policy.expireAfterDays =
        std::max(0, ini.readInteger(keys::maintimer::Section, keys::maintimer::ExpireAfterDays, 0));
    return policy;
}

qint64 RetryPolicy::retryDelayMs(qint32 failures, qint64 intervalMs) const
{
    if (maxRetryDelayMs <= 0 || failures <= 0)
        return 0;
    qint64 delay = std::max<qint64>(intervalMs, 0);
    // Stopping at the cap keeps many failures from overflowing: at a 60 s interval and 3600 s cap,
    // the seventh failure doubles 1920 to 3840, cut to 3600 below.
    for (qint32 n = 1; n < failures && delay < maxRetryDelayMs; ++n)
        delay *= 2;
    return std::min(delay, maxRetryDelayMs);
}

bool RetryPolicy::isDue(const QueueRow &row, qint64 now, qint64 intervalMs) const
{
    if (row.held)
        return false;
    if (row.lastAttemptAt <= 0)
        return true;
    // Here status is the count of failures; at 0 there is no wait.
    return now >= row.lastAttemptAt + retryDelayMs(row.status, intervalMs);
}

bool RetryPolicy::hasExpired(const QueueRow &row, qint64 now) const
{
    constexpr qint64 Day = 24LL * 3600 * 1000;
    // A row without a queuing time never expires.
    return expireAfterDays > 0 && row.queuedAt > 0 && now - row.queuedAt > expireAfterDays * Day;
}

} // namespace parcelwick::queue
