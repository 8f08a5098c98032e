#pragma once

#include "dbus/WorkerResult.h"

#include <QString>

#include <vector>

// Rates of one kind of measurement over its repetitions; each repetition's rate is the sum of
// its clients' rates.
struct RateSeries {
    std::vector<double> perRound;
    std::vector<qint64> latenciesNs; // every call of every round
    qint64 calls = 0;
    qint64 errors = 0;
    QString firstError;

    void add(const std::vector<WorkerResult> &round);
    double mean() const;
    double min() const;
    double max() const;
    // The q-quantile (0..1) of the call latencies in microseconds.
    double latencyUs(double q) const;
};

// The q-quantile (0..1) and the mean of samplesNs in microseconds; 0 for no samples.
double quantileUs(std::vector<qint64> samplesNs, double q);
double meanUs(const std::vector<qint64> &samplesNs);

// Nanoseconds of each append of bytes bytes to a file in folder followed by fdatasync, repeated
// for about durationMs: what one durable journal record costs on that disk at the moment.
// Throws BenchError.
std::vector<qint64> probeFdatasync(const QString &folder, int bytes, int durationMs);
