#pragma once

#include "busclient/BusAddress.h"

#include <ctime>

namespace parcelwick::clienttext {
class TextSink;
}

namespace parcelwick::sendmail {

// The modes of sendmail that programs and people use beside sending: listing the queue (-bp,
// mailq), a queue run (-q), and checking the aliases (-bi, newaliases). Each returns the
// sysexits.h code to exit with; failures are one line on err.

// Lists Parcelwick's queue of e-mail as mailq does: ID ("!" after it when held), size, arrival
// (local time), sender, then the error that keeps it and its recipients. On the machine's
// instance a user sees their own messages.
[[nodiscard]] int listQueue(parcelwick::busclient::InstanceChoice instance, clienttext::TextSink &out,
                            clienttext::TextSink &err);

// Asks Parcelwick to attempt every queued message that is not held now (Flush). Prints nothing.
[[nodiscard]] int runQueue(parcelwick::busclient::InstanceChoice instance, clienttext::TextSink &err);

// Reads the aliases files the chosen Parcelwick reads, as it reads them (a regular file of at
// most 4 MiB, never waiting on a FIFO), prints how many entries each holds on out and each
// problem with its line on err ("FILE:LINE: text"). Problems do not fail the run, as programs
// run newaliases after editing the file; a file that exists but cannot be read does (EX_NOINPUT,
// "FILE: cannot be read: REASON"), and so does a parcelwick.ini that cannot be read.
[[nodiscard]] int checkAliases(parcelwick::busclient::InstanceChoice instance, clienttext::TextSink &out,
                               clienttext::TextSink &err);

} // namespace parcelwick::sendmail
