#include "cli/SendTool.h"
#include "clienttext/TextSink.h"

#include <clocale>
#include <string>
#include <vector>

#include <unistd.h>

using namespace parcelwick::cli;
using namespace parcelwick::clienttext;

int main(int argc, char **argv)
{
    // strerror() texts (also in libdbus's reasons) in the user's language and character set.
    // Only these two categories: loading all of them took a good share of a run.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    FdSink out(STDOUT_FILENO);
    FdSink err(STDERR_FILENO);
    return runSendTool(arguments, STDIN_FILENO, out, err);
}
