#include "aliases/AliasTable.h"

#include <gtest/gtest.h>

using namespace parcelwick::aliases;

namespace {
// A machine's file as Debian ships it, with an administrator's additions.
constexpr std::string_view Aliases = R"(# /etc/aliases
mailer-daemon: postmaster
postmaster: root
nobody: root
Root: admin@example.com,
	ops@example.com
team: "Ann Admin" <ann@example.com>, bob
bob: bob@example.org
loop1: loop2
loop2: loop1, loop@example.com
self: self, self@example.com
pipe: |/usr/bin/procmail, archive@example.com
)";
} // namespace

TEST(AliasTable, LocalNamesComeToTheirAddresses)
{
    AliasTable table;
    table.add(Aliases);
    // The command target is named as a problem of its line (newaliases prints it).
    ASSERT_EQ(table.problems.size(), 1u);
    EXPECT_EQ(table.problems[0].line, 12);

    const struct {
        const char *name;
        std::vector<std::string> addresses;
        size_t warnings;
    } cases[] = {
        {"root", {"admin@example.com", "ops@example.com"}, 0},
        {"MAILER-DAEMON", {"admin@example.com", "ops@example.com"}, 0},
        {"team", {"ann@example.com", "bob@example.org"}, 0},
        {"loop1", {"loop@example.com"}, 1},
        {"self", {"self@example.com"}, 0},
        {"pipe", {"archive@example.com"}, 1}, // the command is never run
        {"nosuchuser", {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Resolution r = resolve(table, c.name);
        EXPECT_EQ(r.addresses, c.addresses);
        EXPECT_EQ(r.warnings.size(), c.warnings);
        EXPECT_EQ(r.unresolved(), c.addresses.empty());
    }
}

// default: catches every local name without an entry; the first file added wins for a name; what
// a file gets wrong is named with its line, and the rest of the file still counts.
TEST(AliasTable, DefaultFirstFileWinsAndProblemsWithTheirLines)
{
    AliasTable table;
    table.add("root: mine@example.com\n");
    table.add("root: theirs@example.com\ndefault: catchall@example.com\nno colon here\nroot: again@example.com\n"
              "empty:\n");
    EXPECT_EQ(resolve(table, "root").addresses, std::vector<std::string>{"mine@example.com"});
    EXPECT_EQ(resolve(table, "cron").addresses, std::vector<std::string>{"catchall@example.com"});
    const std::vector<AliasProblem> expected = {
        {3, "not \"name: address, ...\""},
        {4, "\"root\" is given again (line 1 counts)"},
        {5, "\"empty\" has no target"},
    };
    EXPECT_EQ(table.problems, expected);
}

// A name that comes to no address says why: no entry, a loop, a chain too long to follow, or an
// entry whose targets are all skipped.
TEST(AliasTable, ANameThatComesToNothingSaysWhy)
{
    std::string deep;
    for (int i = 0; i < 25; ++i)
        deep += "deep" + std::to_string(i) + ": deep" + std::to_string(i + 1) + "\n";
    AliasTable table;
    table.add("circle: round\nround: Circle\nself: self\npipe: |/usr/bin/procmail\n" + deep);
    const struct {
        const char *name;
        std::string reason;
    } cases[] = {
        {"ghost", "no entry in the aliases, and no \"default\""},
        {"circle", "the aliases go round in a loop: circle -> round -> circle"},
        {"round", "the aliases go round in a loop: round -> circle -> round"},
        {"deep0", "the aliases lead through more than 20 names"},
        {"self", "its entry in the aliases leads to no address"},
        {"pipe", "its entry in the aliases leads to no address"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Resolution r = resolve(table, c.name);
        ASSERT_TRUE(r.unresolved());
        EXPECT_EQ(unresolvedReason(r), c.reason);
    }
    // With a default, a name without an entry goes there: nothing to explain.
    table.add("default: catchall@example.com\n");
    EXPECT_EQ(resolve(table, "ghost").addresses, std::vector<std::string>{"catchall@example.com"});
}
