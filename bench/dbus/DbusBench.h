#pragma once

#include <QString>

struct BenchOptions {
    QString server;        // the parcelwick executable under test
    QString self;          // this program, started again for each client
    QString sendTool;      // parcelwick-send, timed one process per message against its peers
    int processRuns = 100; // processes of each program per round of the whole-process timing
    QString runFolder;     // gets home/ (the server's data folder, must not exist yet) and server.log
    int measureMs = 2000;  // one measurement
    int rounds = 3;        // Ping and PutMail measurements alternate this many times
    int clients = 8;
    qint64 rows = 100000; // queue size of the second one-client measurement and the memory figure
    int bodyBytes = 1024;
    int fillWindow = 32; // PutMail calls each client keeps waiting for their replies while filling
};

// Runs the whole benchmark against a real parcelwick on a private bus and prints the results
// as markdown on standard output (progress on standard error). Returns the exit code: 0 when
// every step worked, whether or not the targets are met. Throws BenchError.
int runDbusBench(const BenchOptions &options);
