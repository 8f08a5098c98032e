/*
 * Checks how parseStartMode turns the program's arguments into StartOptions. One table covers the
 * start, registration and password switches, the other the /test switch with its account and
 * options. A row names only the values that differ from the defaults in its struct, and the loops
 * compare the rest as well, so an option that is set without being asked for is noticed. The mode
 * and the problem text belong together: a refused command line has mode Invalid and a reason.
 */
#include "startup/StartMode.h"

#include <gtest/gtest.h>

using namespace parcelwick::startup;

using namespace Qt::StringLiterals;

// The switches ignore case. Those shown with "/" and "-" do not all take "--": --setpassword is
// valid, --regserver is not. When several are given, help and version come first, then automation,
// then machine-wide registration, then registration per user.
TEST(StartMode, SwitchTable)
{
    using M = StartMode;
    // The rows fill the fields by position, so a field inserted in the middle would shift the
    // values after it.
    const struct {
        QStringList args;
        StartMode mode;
        // Tells the per-user registration switches from the machine-wide ones, which share the
        // modes Register and Unregister.
        bool perUser = false;
        // In lower case whatever was typed: "SMTP" gives "smtp".
        QString account = {};
        // Set when --system chooses the instance to start. After /setpassword and its account the
        // same switch sets systemFolder instead, and beside --version it sets neither.
        bool system = false;
        bool systemFolder = false;
    } cases[] = {
        {{}, M::Standalone},
        {{u"/RegServer"_s}, M::Register},
        {{u"-regserver"_s}, M::Register},
        {{u"/REGSERVER"_s}, M::Register},
        {{u"/unregserver"_s}, M::Unregister},
        {{u"/regserverperuser"_s}, M::Register, true},
        {{u"-UnRegServerPerUser"_s}, M::Unregister, true},
        {{u"/automation"_s}, M::Automation},
        {{u"-Embedding"_s}, M::Automation},
        // the automation switches are tested first, whatever the order of the arguments
        {{u"/regserver"_s, u"/embedding"_s}, M::Automation},
        // the machine-wide switches come before the per-user ones
        {{u"/regserverperuser"_s, u"/unregserver"_s}, M::Unregister},
        {{u"/regserverperuser"_s, u"/unregserverperuser"_s}, M::Register, true},
        // help and version win over everything, so they never start or register anything
        {{u"--help"_s}, M::Help},
        {{u"-h"_s}, M::Help},
        {{u"/?"_s}, M::Help},
        {{u"/regserver"_s, u"-HELP"_s}, M::Help},
        {{u"--version"_s}, M::Version},
        {{u"/automation"_s, u"/Version"_s}, M::Version},
        {{u"/setpassword"_s, u"SMTP"_s}, M::SetPassword, false, u"smtp"_s},
        {{u"--setpassword"_s, u"serwersms"_s}, M::SetPassword, false, u"serwersms"_s},
        {{u"-SetPassword"_s, u"promosms"_s}, M::SetPassword, false, u"promosms"_s},
        {{u"/oauth2login"_s}, M::OAuthLogin},
        {{u"--OAuth2Login"_s}, M::OAuthLogin},
        // anything else never starts the server: no prefix, another prefix, a longer or shorter
        // name, a bare prefix, an unknown account, a switch beside /setpassword
        {{u"regserver"_s}, M::Invalid},
        {{u"\\regserver"_s}, M::Invalid},
        {{u"--regserver"_s}, M::Invalid},
        {{u"/regserv"_s}, M::Invalid},
        {{u"/"_s}, M::Invalid},
        {{u""_s}, M::Invalid},
        {{u"--start"_s}, M::Invalid},
        {{u"file.txt"_s, u"/regserver"_s}, M::Invalid},
        {{u"/setpassword"_s}, M::Invalid},
        {{u"/setpassword"_s, u"exchange"_s}, M::Invalid},
        {{u"/setpassword"_s, u"smtp"_s, u"/regserver"_s}, M::Invalid},
        {{u"smtp"_s, u"/setpassword"_s}, M::Invalid},
        {{u"/oauth2login"_s, u"google"_s}, M::Invalid},
        {{u"/automation"_s, u"/oauth2login"_s}, M::Invalid},
        // The machine's instance stands alone: systemd starts it, never the bus or a registration.
        {{u"--system"_s}, M::Standalone, false, {}, true},
        {{u"/SYSTEM"_s}, M::Standalone, false, {}, true},
        {{u"--system"_s, u"/automation"_s}, M::Invalid},
        {{u"/regserver"_s, u"--system"_s}, M::Invalid},
        {{u"--system"_s, u"--version"_s}, M::Version},
        // A password for the machine's instance goes into its folder.
        {{u"/setpassword"_s, u"smtp"_s, u"--system"_s}, M::SetPassword, false, u"smtp"_s, false, true},
        {{u"/setpassword"_s, u"--system"_s, u"smtp"_s}, M::Invalid},
        {{u"/setpassword"_s, u"smtp"_s, u"--system"_s, u"x"_s}, M::Invalid},
    };
    for (const auto &c : cases) {
        const StartOptions options = parseStartMode(c.args);
        // The joined arguments identify the row in a failure; for the row without arguments this
        // is empty.
        const std::string args = c.args.join(u' ').toStdString();
        EXPECT_EQ(options.mode, c.mode) << args;
        EXPECT_EQ(options.perUser, c.perUser) << args;
        EXPECT_EQ(options.account, c.account) << args;
        EXPECT_EQ(options.system, c.system) << args;
        EXPECT_EQ(options.systemFolder, c.systemFolder) << args;
        // Works in both directions: an Invalid result without a reason fails, and so does a valid
        // one with a reason.
        EXPECT_EQ(options.mode == M::Invalid, !options.problem.isEmpty()) << args;
    }
    // The reason quotes the argument that was not understood.
    EXPECT_TRUE(parseStartMode({u"--frobnicate"_s}).problem.contains(u"--frobnicate"_s));
}

// The account must come right after /test. The options behind it may be in any order shown, and a
// value may follow --send as the next argument or after "=". Giving --send twice is refused.
TEST(StartMode, TestTakesAnAccountAndItsOptions)
{
    const struct {
        QStringList args;
        // False means that the line is refused; the fields below are then left at their defaults
        // and are not compared.
        bool valid;
        QString account = {};
        // The part after the colon, with its case kept: "smtp:Office" gives account "smtp" and
        // name "Office". An empty name is refused, and so is a name for promosms.
        QString accountName = {};
        QString sendTo = {};
        // 0 when nothing is sent, DefaultTestWaitSeconds for --send alone, otherwise the number
        // from --wait. A typed 0 is refused, as is --wait without --send.
        int waitSeconds = 0;
        bool systemFolder = false;
    } cases[] = {
        {{u"/test"_s, u"SMTP"_s}, true, u"smtp"_s},
        {{u"--TEST"_s, u"serwersms"_s}, true, u"serwersms"_s},
        // A named account is taken as it is written; whether it exists is the settings' business.
        {{u"/test"_s, u"smtp:Office"_s}, true, u"smtp"_s, u"Office"_s},
        {{u"/test"_s, u"smtp"_s, u"--send"_s, u"ann@example.com"_s},
         true,
         u"smtp"_s,
         {},
         u"ann@example.com"_s,
         DefaultTestWaitSeconds},
        {{u"-test"_s, u"promosms"_s, u"--wait=20"_s, u"--send=+48600100200"_s, u"--system"_s},
         true,
         u"promosms"_s,
         {},
         u"+48600100200"_s,
         20,
         true},
        {{u"/test"_s}, false},
        {{u"/test"_s, u"exchange"_s}, false},
        {{u"/test"_s, u"promosms:x"_s}, false},
        {{u"/test"_s, u"smtp:"_s}, false},
        {{u"smtp"_s, u"/test"_s}, false},
        {{u"/test"_s, u"smtp"_s, u"--send"_s}, false},
        {{u"/test"_s, u"smtp"_s, u"--send="_s}, false},
        {{u"/test"_s, u"smtp"_s, u"--wait=20"_s}, false}, // nothing to wait for
        {{u"/test"_s, u"smtp"_s, u"--send=a@b.c"_s, u"--wait=0"_s}, false},
        {{u"/test"_s, u"smtp"_s, u"--send=a@b.c"_s, u"--send=d@e.f"_s}, false},
        {{u"/test"_s, u"smtp"_s, u"/regserver"_s}, false},
    };
    for (const auto &c : cases) {
        const StartOptions options = parseStartMode(c.args);
        const std::string args = c.args.join(u' ').toStdString();
        EXPECT_EQ(options.mode, c.valid ? StartMode::Test : StartMode::Invalid) << args;
        if (!c.valid) {
            EXPECT_FALSE(options.problem.isEmpty()) << args;
            // The other fields carry no promise for a refused line, so they are not compared.
            continue;
        }
        EXPECT_EQ(options.account, c.account) << args;
        EXPECT_EQ(options.accountName, c.accountName) << args;
        EXPECT_EQ(options.sendTo, c.sendTo) << args;
        EXPECT_EQ(options.waitSeconds, c.waitSeconds) << args;
        EXPECT_EQ(options.systemFolder, c.systemFolder) << args;
    }
}
