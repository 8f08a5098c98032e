#include "cli/SendTool.h"

#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

int main(int argc, char **argv)
{
    // The user's locale, as the Qt build had it: strerror() texts (also in libdbus's reasons)
    // come in the user's language.
    std::setlocale(LC_ALL, "");
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return runSendTool(arguments, STDIN_FILENO, std::cout, std::cerr);
}
