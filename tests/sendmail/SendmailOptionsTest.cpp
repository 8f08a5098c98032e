/*
 * Hands argument lists to parseSendmailArguments and compares the SendmailCommand that comes back.
 * The returned action tells the outcome: with Send the envelope fields are compared, with
 * UsageError the text in error. The remaining actions stand for the queue, aliases, help and
 * version modes, where the action alone is checked. The lists leave out the program's own name, so
 * their first element is already an option or a recipient. The loops put the row's name or its
 * first argument into the failure output, because the assertion's line is the same for all rows.
 */
#include "sendmail/SendmailOptions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace parcelwick::sendmail;

namespace {
using Arguments = std::vector<std::string>;

// What a command line that ends in Action::Send should yield. The rows fill the fields by
// position, so a new field belongs at the end or in every row.
struct Accepted {
    const char *name;
    Arguments arguments;
    // True when -t is given, also as a letter within a group such as -tif.
    bool recipientsFromHeader;
    // True is the default. -i, -oi or -O IgnoreDots=True turns it off, and the last word counts:
    // -i followed by -oiFalse gives true again.
    bool endAtLoneDot;
    std::string sender;
    // nullopt means that no -F was given, which an empty string could not express.
    std::optional<std::string> fullName;
    std::vector<std::string> recipients;
};
} // namespace

// An ignored option must still take its value: if -X or -h did not, "/tmp/traffic" or "5" would be
// read as a recipient. In a group the letters are read in turn, so -tif sets t and i, and f takes
// the next argument. Options are recognised after a recipient too, until "--" ends them.
TEST(sendmailOptions, WhatCommonCallersPassIsUnderstood)
{
    const std::vector<Accepted> cases = {
        {"cron", {"-FCronDaemon", "-i", "-B8BITMIME", "-oem", "root"}, false, false, "", "CronDaemon", {"root"}},
        {"cronie",
         {"-FCronDaemon", "-i", "-odi", "-oem", "-oi", "-t", "-f", "root@example.org"},
         true,
         false,
         "root@example.org",
         "CronDaemon",
         {}},
        {"git send-email",
         {"-f", "Ann <ann@example.org>", "-i", "bob@example.org", "Carl <carl@example.org>, dan@example.org"},
         false,
         false,
         "ann@example.org",
         std::nullopt,
         {"bob@example.org", "carl@example.org", "dan@example.org"}},
        {"PHP mail()", {"-t", "-i", "-fwww@example.org"}, true, false, "www@example.org", std::nullopt, {}},
        {"mutt",
         {"-oem", "-oi", "-N", "success,failure", "-R", "hdrs", "-V", "id1", "-B", "8BITMIME", "--", "a@example.org"},
         false,
         false,
         "",
         std::nullopt,
         {"a@example.org"}},
        {"mailx",
         {"-i", "-v", "-r", "<ops@example.org>", "-m", "--", "a@example.org"},
         false,
         false,
         "ops@example.org",
         std::nullopt,
         {"a@example.org"}},
        {"unattended-upgrades", {"-oi", "-t"}, true, false, "", std::nullopt, {}},
        {"grouped switches, a value joined to the last",
         {"-tif", "x@example.org"},
         true,
         false,
         "x@example.org",
         std::nullopt,
         {}},
        {"ignored options and their values",
         {"-bm", "-U", "-odb", "-X", "/tmp/traffic", "-L", "tag", "-O", "DeliveryMode=b", "-Am", "-h", "5",
          "a@example.org"},
         false,
         true,
         "",
         std::nullopt,
         {"a@example.org"}},
        {"-O IgnoreDots",
         {"-O", "IgnoreDots=True", "a@example.org"},
         false,
         false,
         "",
         std::nullopt,
         {"a@example.org"}},
        {"-oi turned off again", {"-i", "-oiFalse", "a@example.org"}, false, true, "", std::nullopt, {"a@example.org"}},
        {"options after a recipient",
         {"a@example.org", "-t", "-f", "<>"},
         true,
         true,
         "",
         std::nullopt,
         {"a@example.org"}},
        {"after --, a recipient that looks like an option",
         {"--", "-odd@example.org"},
         false,
         true,
         "",
         std::nullopt,
         {"-odd@example.org"}},
        {"a group names no one", {"-t", "undisclosed-recipients:;"}, true, true, "", std::nullopt, {}},
    };
    for (const Accepted &c : cases) {
        SCOPED_TRACE(c.name);
        const SendmailCommand command = parseSendmailArguments(c.arguments);
        // Leaves the test at the first refused row, since the envelope fields mean nothing without
        // Send; the parser's error is printed as the reason.
        ASSERT_EQ(command.action, SendmailCommand::Action::Send) << command.error;
        EXPECT_EQ(command.recipientsFromHeader, c.recipientsFromHeader);
        EXPECT_EQ(command.endAtLoneDot, c.endAtLoneDot);
        EXPECT_EQ(command.sender, c.sender);
        EXPECT_EQ(command.fullName, c.fullName);
        EXPECT_EQ(command.recipients, c.recipients);
    }
}

// A refusal names the part that failed: -tz passes the t and reports -z, -d0.1 is reported as -d
// without its value, and an unknown long option is quoted whole.
TEST(sendmailOptions, OtherModesAndBadArgumentsAreRefusedWithTheirReason)
{
    // The name given with -F can end up in a From: line, so a line break in it would begin another
    // header field. The byte \xf6 is an o with diaeresis in Latin-1 and occurs in no valid UTF-8
    // text.
    const std::vector<std::pair<Arguments, std::string>> cases = {
        {{"-bs"}, "-bs (SMTP on standard input) is not offered"},
        {{"-bd"}, "-bd (run as a daemon) is not offered"},
        {{"-bt"}, "-bt (test addresses) is not offered"},
        {{"-bv", "a@example.org"}, "-bv (verify addresses) is not offered"},
        {{"-C", "/etc/mail/sendmail.cf", "a@example.org"}, "-C (another configuration file) is not offered"},
        {{"-d0.1"}, "-d (debugging output) is not offered"},
        {{"-x", "a@example.org"}, "unknown option -x"},
        {{"--user", "a@example.org", "--system"}, "--user and --system exclude each other"},
        {{"-tz"}, "unknown option -z"},
        {{"--from=a@example.org"}, "unknown option --from=a@example.org"},
        {{"a@example.org", "-f"}, "option -f needs a value"},
        {{"-f", "a@example.org, b@example.org"}, "-f: more than one address"},
        {{"-f", "Ann Smith"}, "-f: \"Ann Smith\" is not an address"},
        {{"-F", "Cron\nBcc: victim@example.org", "-f", "a@example.org"}, "-F: the name holds a control character"},
        {{"-F", "J\xf6rg"}, "-F: the name is not UTF-8"},
        {{"Ann Smith"}, "cannot read the recipients: \"Ann Smith\" is not an address"},
        {{"-"}, "'-' is neither an option nor a recipient"},
    };
    for (const auto &[arguments, error] : cases) {
        // front() needs at least one argument, so a row with an empty list cannot be added here.
        SCOPED_TRACE(arguments.front());
        const SendmailCommand command = parseSendmailArguments(arguments);
        EXPECT_EQ(command.action, SendmailCommand::Action::UsageError);
        // A substring search, so the parser may put other words around the reason.
        EXPECT_NE(command.error.find(error), std::string::npos) << command.error;
    }
}

// A later mode replaces an earlier one: -bp followed by -bm is an ordinary Send. What is joined to
// -q, as in -q30m or -qRexample.org, does not change the action.
TEST(sendmailOptions, TheQueueAndAliasesModesAreChosenInEveryFormCallersUse)
{
    using Action = SendmailCommand::Action;
    const std::vector<std::pair<Arguments, Action>> cases = {
        {{"-bp"}, Action::ListQueue},           {{"-q"}, Action::RunQueue},
        {{"-q30m"}, Action::RunQueue},          {{"-qf"}, Action::RunQueue},
        {{"-qRexample.org"}, Action::RunQueue}, {{"-q", "-v"}, Action::RunQueue},
        {{"-bi"}, Action::CheckAliases},        {{"-I"}, Action::CheckAliases},
        {{"-bp", "-bm"}, Action::Send},
    };
    for (const auto &[arguments, action] : cases) {
        SCOPED_TRACE(arguments.front());
        EXPECT_EQ(parseSendmailArguments(arguments).action, action);
    }
    // -f "<>" is given (no sender, no notice), unlike no -f at all (the user's login name).
    EXPECT_TRUE(parseSendmailArguments({"-f", "<>", "a@example.org"}).senderGiven);
    EXPECT_FALSE(parseSendmailArguments({"a@example.org"}).senderGiven);
}

TEST(sendmailOptions, HelpNamesTheOptionsAndTheExitCodes)
{
    // --help wins even over -bs, which is refused when it stands alone.
    EXPECT_EQ(parseSendmailArguments({"-t", "--help", "-bs"}).action, SendmailCommand::Action::Help);
    EXPECT_EQ(parseSendmailArguments({"--version"}).action, SendmailCommand::Action::Version);
    const std::string_view help = sendmailUsage();
    for (const char *documented : {"-t", "-oi", "-F NAME", "-odq", "-oem", "-bs", "-q", "EX_TEMPFAIL", "75"})
        EXPECT_NE(help.find(documented), std::string_view::npos) << documented;
}

// --user and --system stand for PARCELWICK_BUS's words, among the recipients as anywhere.
TEST(sendmailOptions, UserAndSystemChooseTheInstance)
{
    // An empty instance means that neither switch was given.
    const std::pair<Arguments, std::string> cases[] = {
        {{"-i", "a@example.org"}, ""},
        {{"--user", "-i", "a@example.org"}, "session"},
        {{"-t", "a@example.org", "--system"}, "system"},
    };
    for (const auto &[arguments, instance] : cases) {
        const SendmailCommand command = parseSendmailArguments(arguments);
        EXPECT_EQ(command.action, SendmailCommand::Action::Send) << command.error;
        EXPECT_EQ(command.instance, instance) << arguments.front();
    }
}
