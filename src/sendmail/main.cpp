/*
 * Starts the program: sets the locale, turns argv into a list of arguments and hands it with the
 * standard streams to runSendmail, whose result is the exit status. A std::exception that escapes
 * becomes one line on standard error and EX_SOFTWARE.
 */
#include "clienttext/TextSink.h"
#include "sendmail/SendmailTool.h"

#include <clocale>
#include <exception>
#include <new>
#include <string>
#include <string_view>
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
        std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        // Called as mailq or newaliases, the program is in that mode.
        const std::string_view called = argc > 0 && argv[0] ? std::string_view(argv[0]) : std::string_view();
        // Without a slash find_last_of gives npos, and npos + 1 is 0, so the whole name is kept.
        const std::string_view name = called.substr(called.find_last_of('/') + 1);
        // The mode goes in front so that a later option can replace it: "mailq -q" runs the queue.
        if (name == "mailq")
            arguments.insert(arguments.begin(), "-bp");
        else if (name == "newaliases")
            arguments.insert(arguments.begin(), "-bi");
        return runSendmail(arguments, STDIN_FILENO, out, err);
    } catch (const std::bad_alloc &) {
        reportLine(err, "out of memory");
    } catch (const std::exception &error) {
        reportLine(err, std::string("internal error: ") + error.what());
    }
    return EX_SOFTWARE;
}
