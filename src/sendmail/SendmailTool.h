#pragma once

#include <string>
#include <vector>

namespace parcelwick::clienttext {
class TextSink;
}

namespace parcelwick::sendmail {

// parcelwick-sendmail: reads the command line, the message from inputFd, and queues it. The
// sysexits.h code to exit with; every failure is one line on err. Nothing is written on out
// but --help and --version.
[[nodiscard]] int runSendmail(const std::vector<std::string> &arguments, int inputFd, clienttext::TextSink &out,
                              clienttext::TextSink &err);

// Writes "parcelwick-sendmail: line" on err as one line: line breaks become spaces, control
// characters and ill-formed UTF-8 are written out.
void reportLine(clienttext::TextSink &err, const std::string &line);

} // namespace parcelwick::sendmail
