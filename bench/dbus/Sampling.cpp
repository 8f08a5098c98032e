/*
 * Turns the clients' results into rates and latency figures, and measures the cost of a synced
 * append on the disk itself. RateSeries::add takes one round at a time and stores one summed rate
 * for it, while the latencies of all rounds go into one list. Mean, minimum and maximum therefore
 * describe rounds, and the quantiles describe single calls.
 */
#include "dbus/Sampling.h"

#include "dbus/BenchError.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <numeric>
#include <unistd.h>

using namespace Qt::StringLiterals;

void RateSeries::add(const std::vector<WorkerResult> &round)
{
    double rate = 0;
    // The clients of a round work at the same time, so their rates add up: 500 and 700 calls per
    // second make 1200.
    for (const WorkerResult &client : round) {
        rate += client.rate();
        calls += client.calls;
        errors += client.errors;
        if (firstError.isEmpty())
            firstError = client.firstError;
        latenciesNs.insert(latenciesNs.end(), client.latenciesNs.begin(), client.latenciesNs.end());
    }
    perRound.push_back(rate);
}

double RateSeries::mean() const
{
    return perRound.empty() ? 0.0 : std::accumulate(perRound.begin(), perRound.end(), 0.0) / double(perRound.size());
}

double RateSeries::min() const
{
    return perRound.empty() ? 0.0 : *std::min_element(perRound.begin(), perRound.end());
}
double RateSeries::max() const
{
    return perRound.empty() ? 0.0 : *std::max_element(perRound.begin(), perRound.end());
}

double RateSeries::latencyUs(double q) const
{
    return quantileUs(latenciesNs, q);
}

// Works on its own copy because nth_element reorders the samples. With 4 samples, q = 0.5 picks
// index 2, the third smallest; q = 1 would give index 4 and is held at 3.
double quantileUs(std::vector<qint64> samplesNs, double q)
{
    if (samplesNs.empty())
        return 0.0;
    const size_t at = std::min(samplesNs.size() - 1, size_t(q * double(samplesNs.size())));
    std::nth_element(samplesNs.begin(), samplesNs.begin() + qsizetype(at), samplesNs.end());
    return double(samplesNs[at]) / 1000.0;
}

double meanUs(const std::vector<qint64> &samplesNs)
{
    if (samplesNs.empty())
        return 0.0;
    // The start value 0.0 makes the sum a double; an integer 0 would add up in int.
    return std::accumulate(samplesNs.begin(), samplesNs.end(), 0.0) / double(samplesNs.size()) / 1000.0;
}

std::vector<qint64> probeFdatasync(const QString &folder, int bytes, int durationMs)
{
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(u"fdatasync-probe.tmp"_s));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw BenchError(
            u"Cannot create %1: %2"_s.arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno))));
    const QByteArray record(bytes, 'x');
    std::vector<qint64> samples;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(durationMs);
    bool failed = false;
    while (Clock::now() < end && !failed) {
        const Clock::time_point start = Clock::now();
        // A short write counts as a failure too, and one failure discards the whole probe after
        // the file is removed.
        failed = ::write(fd, record.constData(), size_t(record.size())) != record.size() || ::fdatasync(fd) != 0;
        samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
    }
    ::close(fd);
    ::unlink(path.constData());
    if (failed || samples.empty())
        throw BenchError(u"The fdatasync probe in %1 failed"_s.arg(folder));
    return samples;
}
