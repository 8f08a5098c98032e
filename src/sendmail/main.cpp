#include "clienttext/TextSink.h"
#include "sendmail/SendmailTool.h"

#include <clocale>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <sysexits.h>
#include <unistd.h>

using namespace parcelwick::clienttext;
using namespace parcelwick::sendmail;

int main(int argc, char **argv)
{
    // strerror() texts (also in libdbus's reasons) in the user's language and character set.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    FdSink out(STDOUT_FILENO);
    FdSink err(STDERR_FILENO);
    try {
        const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        return runSendmail(arguments, STDIN_FILENO, out, err);
    } catch (const std::bad_alloc &) {
        reportLine(err, "out of memory");
    } catch (const std::exception &error) {
        reportLine(err, std::string("internal error: ") + error.what());
    }
    return EX_SOFTWARE;
}
