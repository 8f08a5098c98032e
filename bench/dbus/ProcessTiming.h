#pragma once

#include <QString>
#include <QStringList>

// One program started again and again, each run waited for before the next: what a script
// that hands over one message per process gets.
struct ProcessRuns {
    qint64 runs = 0;
    qint64 failures = 0; // runs that did not exit with 0
    double seconds = 0;
    QString firstFailure;

    void add(const ProcessRuns &more);
    double rate() const { return seconds > 0 ? double(runs) / seconds : 0; }
};

// Runs arguments (the first an absolute path) count times in a row, with environment added to
// this process's own ("NAME=value"), standard input from inputFile (empty: /dev/null) and
// standard output and error discarded. Throws BenchError when a run cannot be started.
ProcessRuns runProcesses(const QStringList &arguments, const QStringList &environment, const QString &inputFile,
                         int count);
