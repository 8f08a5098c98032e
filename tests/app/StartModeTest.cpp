#include "app/StartMode.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(StartMode, SwitchTable)
{
    const StartOptions standalone{StartMode::Standalone, false};
    const StartOptions automation{StartMode::Automation, false};
    const StartOptions reg{StartMode::Register, false};
    const StartOptions unreg{StartMode::Unregister, false};
    const StartOptions regUser{StartMode::Register, true};
    const StartOptions unregUser{StartMode::Unregister, true};
    const struct {
        QStringList args;
        StartOptions expected;
    } cases[] = {
        {{}, standalone},
        {{u"/RegServer"_s}, reg},
        {{u"-regserver"_s}, reg},
        {{u"/REGSERVER"_s}, reg},
        {{u"/unregserver"_s}, unreg},
        {{u"/regserverperuser"_s}, regUser},
        {{u"-UnRegServerPerUser"_s}, unregUser},
        {{u"/automation"_s}, automation},
        {{u"-Embedding"_s}, automation},
        // the automation switches are tested first, whatever the order of the arguments
        {{u"/regserver"_s, u"/embedding"_s}, automation},
        // the machine-wide switches come before the per-user ones
        {{u"/regserverperuser"_s, u"/unregserver"_s}, unreg},
        {{u"/regserverperuser"_s, u"/unregserverperuser"_s}, regUser},
        // not switches: no prefix, another prefix, a longer or shorter name, a bare prefix
        {{u"regserver"_s}, standalone},
        {{u"\\regserver"_s}, standalone},
        {{u"--regserver"_s}, standalone},
        {{u"/regserv"_s}, standalone},
        {{u"/"_s, u"-"_s, u""_s}, standalone},
        {{u"file.txt"_s, u"/regserver"_s, u"x"_s}, reg},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseStartMode(c.args), c.expected) << c.args.join(u' ').toStdString();
}
