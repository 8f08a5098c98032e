#pragma once

#include <string>
#include <vector>

class TextSink;

// parcelwick-sendmail: reads the command line, the message from inputFd, and queues it. The
// sysexits.h code to exit with; every failure is one line on err. Nothing is written on out
// but --help and --version.
[[nodiscard]] int runSendmail(const std::vector<std::string> &arguments, int inputFd, TextSink &out, TextSink &err);

// Writes "parcelwick-sendmail: line" on err as one line: line breaks become spaces, control
// characters and ill-formed UTF-8 are written out.
void reportLine(TextSink &err, const std::string &line);
