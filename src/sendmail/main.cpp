#include "sendmail/SendmailTool.h"

#include <clocale>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include <sysexits.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    // strerror() texts (also in libdbus's reasons) in the user's language and character set.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    try {
        const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        return runSendmail(arguments, STDIN_FILENO, std::cout, std::cerr);
    } catch (const std::bad_alloc &) {
        reportLine(std::cerr, "out of memory");
    } catch (const std::exception &error) {
        reportLine(std::cerr, std::string("internal error: ") + error.what());
    }
    return EX_SOFTWARE;
}
