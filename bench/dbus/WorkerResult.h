#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// What one client process answers to one command, as a single line on its standard output:
//   result <calls> <errors> <elapsed ns> <latency ns>... [| <first error text>]
struct WorkerResult {
    qint64 calls = 0;  // calls answered with a success
    qint64 errors = 0; // calls answered with an error
    qint64 elapsedNs = 0;
    std::vector<qint64> latenciesNs; // one per call, from sending it to its reply
    QString firstError;

    double rate() const { return elapsedNs > 0 ? double(calls) * 1e9 / double(elapsedNs) : 0.0; }

    QByteArray toLine() const;
    // The result in line, or nothing when line is not a result line.
    static std::optional<WorkerResult> fromLine(const QByteArray &line);
};
