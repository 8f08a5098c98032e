/*
 * Matches the command line against a table of switches, each row holding the finished result for
 * its name.
 */
#include "app/StartMode.h"

#include <algorithm>

namespace {
bool names(const QString &argument, QLatin1StringView name)
{
    // The length test comes first, so front() and sliced(1) never meet an empty argument.
    return argument.size() == name.size() + 1 && (argument.front() == u'-' || argument.front() == u'/') &&
           QStringView(argument).sliced(1).compare(name, Qt::CaseInsensitive) == 0;
}

struct Switch {
    QLatin1StringView name;
    StartOptions options;
};

constexpr Switch Switches[] = {
    {QLatin1StringView("AUTOMATION"), {StartMode::Automation, false}},
    {QLatin1StringView("EMBEDDING"), {StartMode::Automation, false}},
    {QLatin1StringView("REGSERVER"), {StartMode::Register, false}},
    {QLatin1StringView("UNREGSERVER"), {StartMode::Unregister, false}},
    {QLatin1StringView("REGSERVERPERUSER"), {StartMode::Register, true}},
    {QLatin1StringView("UNREGSERVERPERUSER"), {StartMode::Unregister, true}},
};
} // namespace

StartOptions parseStartMode(const QStringList &arguments)
{
    // Row order decides, not argument order: "-REGSERVER /automation" gives Automation, since that
    // row is tried first.
    for (const Switch &s : Switches) {
        if (std::any_of(arguments.begin(), arguments.end(), [&](const QString &a) { return names(a, s.name); }))
            return s.options;
    }
    return {};
}
