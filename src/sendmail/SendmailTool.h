#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// parcelwick-sendmail: reads the command line, the message from inputFd, and queues it. The
// sysexits.h code to exit with; every failure is one line on err. Nothing is written on out
// but --help and --version.
[[nodiscard]] int runSendmail(const std::vector<std::string> &arguments, int inputFd, std::ostream &out,
                              std::ostream &err);

// Writes "parcelwick-sendmail: line" on err as one line: line breaks become spaces, control
// characters and ill-formed UTF-8 are written out.
void reportLine(std::ostream &err, const std::string &line);
