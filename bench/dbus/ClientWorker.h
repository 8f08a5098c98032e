#pragma once

#include <QString>

// The client side of the benchmark. Each client runs in a process of its own, so it has its own
// bus connection and its own QtDBus I/O thread, as separate programs calling the server would.
// Commands come on standard input, one a line; each is answered with one WorkerResult line:
//   ping <ms>               Peer.Ping on the service, one call at a time, for ms milliseconds
//   put <ms>                PutMail with a body of bodyBytes, one call at a time, for ms milliseconds
//   fill <count> <window>   count PutMail calls, up to window of them awaiting their replies
//                           (the latencies then include the wait behind the calls ahead)
//   quit
// Prints "ready" once connected. Returns the process exit code.
int runClientWorker(const QString &busAddress, int index, int bodyBytes);
