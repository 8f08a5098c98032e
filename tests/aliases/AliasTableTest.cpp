#include "aliases/AliasTable.h"
#include "aliases/AliasFile.h"
#include "aliases/AliasResolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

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
        EXPECT_FALSE(r.tooMany);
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

namespace {
// "staff: l1-0, l1-1, l1-2, l1-3", each name of a level naming the four of the next, and the four
// of the last level one address of their own and one they share: 4^levels ways down to 5
// addresses. The names of level 6 also hold a command, each met on 4^5 ways.
std::string nestedLists(int levels)
{
    const auto level = [](int depth) {
        std::string names;
        for (int i = 0; i < 4; ++i)
            names += (i ? ", l" : "l") + std::to_string(depth) + "-" + std::to_string(i);
        return names;
    };
    std::string text = "staff: " + level(1) + "\n";
    for (int depth = 1; depth < levels; ++depth) {
        for (int i = 0; i < 4; ++i)
            text += "l" + std::to_string(depth) + "-" + std::to_string(i) + ": " + level(depth + 1) +
                    (depth == 6 ? ", |/usr/bin/logger\n" : "\n");
    }
    for (int i = 0; i < 4; ++i)
        text += "l" + std::to_string(levels) + "-" + std::to_string(i) + ": leaf" + std::to_string(i) +
                "@example.com, all@example.com\n";
    return text;
}

// "name: a0@example.org, ..., a(count-1)@example.org" with every address written twice.
std::string flatList(const std::string &name, int count, int from = 0)
{
    std::string text = name + ":";
    for (int round = 0; round < 2; ++round) {
        for (int i = from; i < from + count; ++i)
            text += " a" + std::to_string(i) + "@example.org,";
    }
    return text + "\n";
}

std::vector<std::string> addressesFrom(int from, int count)
{
    std::vector<std::string> addresses;
    for (int i = from; i < from + count; ++i)
        addresses.push_back("a" + std::to_string(i) + "@example.org");
    return addresses;
}
} // namespace

// Each name is followed once per resolution, so lists of lists cost what their result costs; the
// addresses come in the order they are first met, each once, and a warning is given once.
TEST(AliasResolver, ListsOfListsGiveEachAddressOnceInOrder)
{
    AliasTable table;
    table.add(nestedLists(12) + flatList("everyone", 5000) + "head: a4999@example.org, everyone, tail@example.org\n" +
              "loopa: loopb, loop@example.com\nloopb: loopa\n");

    const Resolution staff = resolve(table, "Staff");
    EXPECT_EQ(staff.addresses, (std::vector<std::string>{"leaf0@example.com", "all@example.com", "leaf1@example.com",
                                                         "leaf2@example.com", "leaf3@example.com"}));
    std::vector<std::string> warnings;
    for (const char *name : {"l6-0", "l6-1", "l6-2", "l6-3"})
        warnings.push_back("\"|/usr/bin/logger\" of \"" + std::string(name) +
                           "\" is never run, written or read: skipped");
    EXPECT_EQ(staff.warnings, warnings);

    std::vector<std::string> everyone = addressesFrom(0, 5000);
    EXPECT_EQ(resolve(table, "everyone").addresses, everyone);
    std::rotate(everyone.begin(), everyone.end() - 1, everyone.end()); // a4999 first
    everyone.push_back("tail@example.org");
    EXPECT_EQ(resolve(table, "head").addresses, everyone);

    // The names of one message share one resolver: a later name gives what is new, and one whose
    // addresses came before is found all the same, also when it led back into a loop met before.
    Resolver message(table);
    const struct {
        const char *name;
        std::vector<std::string> addresses;
    } names[] = {
        {"loopa", {"loop@example.com"}},
        {"loopb", {}},
        {"l12-1", {"leaf1@example.com", "all@example.com"}},
        {"staff", {"leaf0@example.com", "leaf2@example.com", "leaf3@example.com"}},
        {"l11-2", {}},
    };
    for (const auto &n : names) {
        SCOPED_TRACE(n.name);
        const Resolution r = message.resolve(n.name);
        EXPECT_EQ(r.addresses, n.addresses);
        EXPECT_TRUE(r.found);
        EXPECT_FALSE(r.tooMany);
    }
}

// A resolution gives at most its limit of addresses (MaxAddresses unless told), counted over
// every name of the message; past it, tooMany says the answer is not to be used.
TEST(AliasResolver, PastTheMostAddressesTheAnswerSaysTooMany)
{
    AliasTable table;
    table.add(flatList("most", 1000) + flatList("one", 1, 1000) + flatList("again", 5) + "more: most, one\n");
    const Resolution most = resolve(table, "most", {}, 1000);
    EXPECT_FALSE(most.tooMany);
    EXPECT_EQ(most.addresses, addressesFrom(0, 1000));
    EXPECT_TRUE(resolve(table, "more", {}, 1000).tooMany);
    EXPECT_FALSE(resolve(table, "more", {}, 1001).tooMany);

    Resolver message(table, {}, 1000);
    EXPECT_FALSE(message.resolve("most").tooMany);
    EXPECT_FALSE(message.resolve("again").tooMany); // nothing new
    EXPECT_TRUE(message.resolve("one").tooMany);
    EXPECT_TRUE(message.resolve("again").tooMany);
}

// The server and newaliases read only a regular file of at most MaxFileBytes, and never wait on
// a FIFO or read a device.
TEST(AliasFile, OnlyARegularFileWithinTheLimitIsRead)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("aliasfile-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto sized = [&](const char *name, std::uintmax_t size) {
        std::ofstream(dir / name) << "root: admin@example.com\n";
        std::filesystem::resize_file(dir / name, size);
        return (dir / name).string();
    };
    using Outcome = FileText::Outcome;
    const struct {
        const char *name;
        std::function<std::string()> make;
        Outcome outcome;
        std::string reason;
    } cases[] = {
        {"a file", [&] { return sized("aliases", 24); }, Outcome::Read, ""},
        {"a file of the largest size", [&] { return sized("largest", MaxFileBytes); }, Outcome::Read, ""},
        {"none", [&] { return (dir / "none").string(); }, Outcome::Missing, std::strerror(ENOENT)},
        {"a FIFO",
         [&] {
             const std::string path = (dir / "fifo").string();
             ::mkfifo(path.c_str(), 0600);
             return path;
         },
         Outcome::NotRegular, "not a regular file (a FIFO)"},
        {"/dev/zero", [] { return std::string("/dev/zero"); }, Outcome::NotRegular, "not a regular file (a device)"},
        {"a link to /dev/zero",
         [&] {
             std::filesystem::create_symlink("/dev/zero", dir / "zero");
             return (dir / "zero").string();
         },
         Outcome::NotRegular, "not a regular file (a device)"},
        {"a folder", [&] { return dir.string(); }, Outcome::NotRegular, "not a regular file (a folder)"},
        {"one byte too large", [&] { return sized("large", MaxFileBytes + 1); }, Outcome::TooLarge,
         "larger than 4 MiB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const FileText file = readFileText(c.make());
        EXPECT_EQ(file.outcome, c.outcome);
        EXPECT_EQ(file.reason(), c.reason);
        if (c.outcome == Outcome::Read)
            EXPECT_TRUE(file.text.starts_with("root: admin@example.com\n"));
        else
            EXPECT_EQ(file.text, "");
    }
    std::filesystem::remove_all(dir);
}
