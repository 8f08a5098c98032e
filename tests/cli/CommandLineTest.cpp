/*
 * Runs the command line parser on lists of words and checks the Command it returns: the action,
 * the prepared call, the option values, or the text of a usage error. Most tests go through
 * parse(), which puts the input text in a temporary file and hands over its descriptor, so nothing
 * here needs a server. The larger tests are tables of rows walked by one loop, with a trace naming
 * the row that failed. Rows that attach files need them on disk first, because a missing path is
 * itself a usage error.
 */
#include "cli/CommandLine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

using namespace parcelwick::cli;

using namespace Qt::StringLiterals;

// Suite names carry "cli" so that `ctest -R cli` selects them.

namespace {
using Words = std::vector<std::string>;

// input stands in for standard input: a file, so any size fits without a reader on the other end.
Command parse(const Words &arguments, const std::string &input = {})
{
    // Closing the stream also deletes the temporary file. The descriptor taken from it is
    // therefore valid only until this function returns, which is enough as long as the input is
    // read during the parseCommandLine() call. If tmpfile() fails, the pointer is null and the
    // deleter is not run.
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::tmpfile(), &std::fclose);
    // The order matters. fwrite() may leave the bytes in the stream's buffer, so fflush() has to
    // bring them to the file before the descriptor is used. The writes leave the shared offset at
    // the end, so without lseek() the parser would see an empty input. An empty string passes too:
    // zero bytes asked for, zero written.
    if (!file || std::fwrite(input.data(), 1, input.size(), file.get()) != input.size() ||
        std::fflush(file.get()) != 0 || ::lseek(fileno(file.get()), 0, SEEK_SET) != 0) {
        // The ASSERT macros return without a value and cannot be used in a function that returns a
        // Command. This one records the failure and lets the test go on with a default Command.
        ADD_FAILURE() << "cannot prepare the input";
        return {};
    }
    return parseCommandLine(arguments, fileno(file.get()));
}

// Lengths in bytes follow from the text, not from the number of characters: repeat("ż", 65) is 130
// bytes, since ż takes two in UTF-8.
std::string repeat(std::string_view text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

// Creates the file or truncates an existing one, and leaves one byte in it. The result is false if
// opening or writing fails, so callers can assert it before they rely on the path.
bool touch(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

std::string pathIn(const QTemporaryDir &dir, const QString &name)
{
    return dir.filePath(name).toStdString();
}
} // namespace

TEST(cliCommandLine, HelpAndVersionWinOverEverythingElse)
{
    EXPECT_EQ(parse({"--help"}).action, Command::Action::Help);
    // The command lacks its NUMBER and TEXT here, yet help is the answer: a request for help comes
    // before the check of the arguments.
    EXPECT_EQ(parse({"sms", "-h"}).action, Command::Action::Help);
    EXPECT_EQ(parse({"mail", "--version"}).action, Command::Action::Version);
    // With both present, help beats version although it comes later, and repeating -h in one word
    // does no harm.
    EXPECT_EQ(parse({"--version", "-hh"}).action, Command::Action::Help);
    EXPECT_EQ(parse({"--h"}).action, Command::Action::Help); // long and short names are one set
    EXPECT_NE(usageText().find("Exit status"), std::string_view::npos);
    // The line breaks in these strings are part of the check: a trailing one proves that nothing
    // follows ID on the line, a leading one that the entry starts its own line.
    for (const std::string_view line :
         {"parcelwick-send release ID\n", "parcelwick-send delete ID\n", "\n  8  --wait: "})
        EXPECT_NE(usageText().find(line), std::string_view::npos) << line;
}

TEST(cliCommandLine, FormsMapToTheirCalls)
{
    QTemporaryDir dir;
    // The blank and the letter outside ASCII check that a path survives the way from QString to
    // UTF-8 bytes and into the call unchanged.
    const std::string file = pathIn(dir, u"plan ą.pdf"_s);
    const std::string separator = pathIn(dir, u"a;b.txt"_s); // the array carries any path
    ASSERT_TRUE(touch(file) && touch(separator));
    // An empty list is not the same as no list: mail calls carry a list even without files, while
    // the SMS calls expect std::nullopt.
    const Words none;

    EXPECT_EQ(parse({"sms", "+48 600", "ż"}).call, (SendCall{"QueueSMS", {"+48 600", "ż"}, std::nullopt}));
    // Empty SUBJECT and BODY are accepted and passed on as empty strings; an empty RECIPIENTS is
    // refused, as the table of errors below shows.
    EXPECT_EQ(parse({"mail", "a@x.org", "", ""}).call, (SendCall{"QueueMail", {"a@x.org", "", ""}, none}));
    // Only BODY "-" reads the input; a "-" elsewhere is plain text.
    EXPECT_EQ(parse({"mail", "-", "-", "-"}, "line 1\nżółw\n").call,
              (SendCall{"QueueMail", {"-", "-", "line 1\nżółw\n"}, none}));
    // One round is 17 bytes, 15 of ASCII and two for ż, so 170000 in all. As 17 does not divide
    // the usual buffer sizes, a read can end inside a character: 4096 is 240 * 17 + 16, which
    // falls between the two bytes of a ż. The text can be judged as UTF-8 only across reads.
    const std::string large = repeat("0123456789abcdeż", 10000); // more than one read
    EXPECT_EQ(parse({"mail", "a", "S", "-"}, large).call, (SendCall{"QueueMail", {"a", "S", large}, none}));
    // Files go over open, whatever account; "" is the one the settings choose.
    EXPECT_EQ(parse({"mail", "--attach", file, "a@x.org", "S", "B", "--attach=" + separator}).call,
              (SendCall{"QueueMailWithFiles", {"", "a@x.org", "S", "B"}, Words{file, separator}}));
    EXPECT_EQ(parse({"mail", "--account", "work", "--attach", file, "a@x.org", "S", "B"}).call,
              (SendCall{"QueueMailWithFiles", {"work", "a@x.org", "S", "B"}, Words{file}}));
    // An account without files takes a different call from the one with files, though the four
    // strings are the same.
    EXPECT_EQ(parse({"mail", "--account", "work", "a@x.org", "S", "B"}).call,
              (SendCall{"QueueMailVia", {"work", "a@x.org", "S", "B"}, none}));
    // After "--" everything is positional.
    EXPECT_EQ(parse({"sms", "--", "-1", "--help"}).call, (SendCall{"QueueSMS", {"-1", "--help"}, std::nullopt}));

    // Options may stand before the command. The value is given in seconds and kept in
    // milliseconds, so 5 becomes 5000.
    const Command timed = parse({"--timeout", "5", "sms", "1", "t"});
    EXPECT_EQ(timed.action, Command::Action::Send);
    EXPECT_EQ(timed.timeoutMs, 5000);
    EXPECT_FALSE(timed.waitSeconds);
    EXPECT_FALSE(timed.quiet);
    // Read as QString::toInt() read it: blanks around and a sign are fine.
    EXPECT_EQ(parse({"sms", "1", "t", "--timeout= +7 "}).timeoutMs, 7000);
}

TEST(cliCommandLine, WaitQuietAndTheQueriesReadTheirOptions)
{
    struct Case {
        const char *what;
        Words arguments;
        Command::Action action;
        // Stays empty unless --wait is given. A bare --wait means 300 seconds, and a later --wait
        // replaces an earlier one, even when the later one has no value.
        std::optional<int> waitSeconds;
        bool quiet;
        bool json;
        // 0 stands for no ID, which cannot be mistaken for a real one because IDs start at 1.
        std::int64_t id;
        // In order: errors only, the kind of message, the number of entries. Plain log expects 20
        // entries of any kind.
        LogFilter log;
    };
    // Leading zeros do not make an ID octal: 0046 is 46, where octal would give 38. In the row
    // "-qhn=3" the -h turns the whole line into a request for help, so neither the -q nor the 3 is
    // expected in the result.
    const Case cases[] = {
        {"wait without a value", {"sms", "1", "t", "--wait"}, Command::Action::Send, 300, false, false, 0, {}},
        {"wait with one, quiet",
         {"-q", "--wait=86400", "mail", "a", "S", "B"},
         Command::Action::Send,
         86400,
         true,
         false,
         0,
         {}},
        {"the last wait counts",
         {"sms", "1", "t", "--wait=5", "--quiet", "--wait"},
         Command::Action::Send,
         300,
         true,
         false,
         0,
         {}},
        {"status", {"status", "42"}, Command::Action::Status, {}, false, false, 42, {}},
        {"status with leading zeros, json",
         {"status", "--json", "007"},
         Command::Action::Status,
         {},
         false,
         true,
         7,
         {}},
        {"largest ID", {"status", "9223372036854775807"}, Command::Action::Status, {}, false, false, INT64_MAX, {}},
        {"queue", {"queue", "--json"}, Command::Action::Queue, {}, false, true, 0, {}},
        {"release", {"release", "46"}, Command::Action::Release, {}, false, false, 46, {}},
        {"delete, with a timeout",
         {"delete", "--timeout=5", "0046"},
         Command::Action::Delete,
         {},
         false,
         false,
         46,
         {}},
        {"log", {"log"}, Command::Action::Log, {}, false, false, 0, {false, LogFilter::Kind::Any, 20}},
        {"log of SMS errors",
         {"log", "--errors", "--sms", "-n", "5", "--json"},
         Command::Action::Log,
         {},
         false,
         true,
         0,
         {true, LogFilter::Kind::Sms, 5}},
        {"-n joined",
         {"log", "--mail", "-n100000"},
         Command::Action::Log,
         {},
         false,
         false,
         0,
         {false, LogFilter::Kind::Mail, 100000}},
        {"-n with '=', among flags", {"-qhn=3"}, Command::Action::Help, {}, false, false, 0, {}},
        {"--n as a long name",
         {"log", "--n", "3"},
         Command::Action::Log,
         {},
         false,
         false,
         0,
         {false, LogFilter::Kind::Any, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Command command = parse(c.arguments);
        // EXPECT rather than ASSERT, so one wrong field does not hide the others or the rows that
        // follow. The error text is printed because a row refused by mistake explains itself
        // there.
        EXPECT_EQ(command.action, c.action) << command.error;
        EXPECT_EQ(command.waitSeconds, c.waitSeconds);
        EXPECT_EQ(command.quiet, c.quiet);
        EXPECT_EQ(command.json, c.json);
        EXPECT_EQ(command.id, c.id);
        EXPECT_EQ(command.log, c.log);
    }
}

// As the server stores it: a mark, the token, and a NUL before each size and each name.
TEST(cliCommandLine, TheFieldOfHandedFilesCountsTokenSizesAndNames)
{
    struct Case {
        std::vector<HandedFile> files;
        std::size_t bytes;
    };
    // The 25 bytes are the mark and the token together, and they count only when there is a file:
    // no files give 0, not 25. One file "a" of size 0 gives 25 + 4 = 29: NUL, "0", NUL, "a". In
    // the last row the sizes count as decimal digits, 4 for 1234 and 2 for 10, and ż as two bytes,
    // which gives 25 + 8 + 6 = 39.
    const Case cases[] = {
        {{}, 0},
        {{{"a", 0}}, 25 + 1 + 1 + 1 + 1},
        {{{"ab", 1234}, {"ż", 10}}, 25 + (1 + 4 + 1 + 2) + (1 + 2 + 1 + 2)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(handedFieldBytes(c.files), c.bytes) << c.files.size();
}

TEST(cliCommandLine, BadInputIsAUsageErrorNamingTheFault)
{
    QTemporaryDir dir;
    const std::string file = pathIn(dir, u"a.txt"_s);
    // 200 characters still fit in one file name, yet five such files go over the limit of 1024.
    // Counted as in the test above, with one digit for the size, they need at least 25 + 5 * (1 +
    // 1 + 1 + 200) = 1040 bytes, even without the directory.
    const std::string longName = pathIn(dir, QString(200, u'n'));
    ASSERT_TRUE(touch(file) && touch(longName));
    // Only the path is built; the file must not be created, since its row expects the error to
    // name it.
    const std::string missing = pathIn(dir, u"missing.txt"_s);

    struct Case {
        const char *what;
        Words arguments;
        // What standard input holds; it matters only to the rows whose BODY is "-".
        std::string input;
        std::string expected; // part of the error text
    };
    // Limits are tried from just outside: 129 digits against 128, 513 against 512, 86401 against
    // 86400, and an ID one above the largest accepted in the table before. Strings with a NUL are
    // built with an explicit length, 3 and 12, because a plain literal would end at the NUL and
    // the row would test nothing. Argument numbers in the errors count from 1 and include the
    // command: in "sms", "1", "\xc5\x7a" the bad word is argument 3.
    const Case cases[] = {
        {"nothing", {}, {}, "no command"},
        {"unknown command",
         {"fax", "1", "t"},
         {},
         "unknown command 'fax': use sms, mail, status, queue, log, release or delete"},
        {"sms without text", {"sms", "1"}, {}, "NUMBER and TEXT"},
        {"sms with extra word", {"sms", "1", "t", "u"}, {}, "got 3"},
        {"mail without body", {"mail", "a@x.org", "S"}, {}, "RECIPIENTS, SUBJECT and BODY"},
        {"unknown option", {"sms", "1", "-x"}, {}, "Unknown option '-x'."},
        {"unknown among short options", {"-hx"}, {}, "Unknown option '-x'."},
        {"several unknown options", {"-xy", "--zz", "sms"}, {}, "Unknown options: -x, -y, --zz."},
        {"attach without value", {"mail", "a", "S", "B", "--attach"}, {}, "Missing value after '--attach'."},
        {"value for a flag", {"--help=1"}, {}, "Unexpected value after '--help'."},
        {"value error outranks unknown option", {"-z", "--version=2"}, {}, "Unexpected value after '--version'."},
        {"attach on sms", {"sms", "1", "t", "--attach", file}, {}, "mail only"},
        {"blank number", {"sms", " ", "t"}, {}, "NUMBER is empty"},
        {"number of Unicode blanks", {"sms", "\u3000\u00a0\u2028\t", "t"}, {}, "NUMBER is empty"},
        {"empty recipients", {"mail", "", "S", "B"}, {}, "RECIPIENTS is empty"},
        {"missing attachment", {"mail", "a", "S", "B", "--attach", missing}, {}, missing},
        {"directory attachment",
         {"mail", "a", "S", "B", "--attach", dir.path().toStdString()},
         {},
         "not a regular file"},
        {"file named as a folder", {"mail", "a", "S", "B", "--attach", file + '/'}, {}, "does not exist"},
        {"empty attachment", {"mail", "a", "S", "B", "--attach="}, {}, "needs a file name"},
        // 128 bytes are two-byte characters cut in half by the server otherwise.
        {"long recipients", {"mail", repeat("ż", 65), "S", "B"}, {}, "130 bytes"},
        {"long number", {"sms", repeat("1", 129), "t"}, {}, "at most 128"},
        {"long subject", {"mail", "a", repeat("s", 513), "B"}, {}, "at most 512"},
        {"long attachment list",
         {"mail", "a", "S", "B", "--attach", longName, "--attach", longName, "--attach", longName, "--attach", longName,
          "--attach", longName},
         {},
         "at most 1024"},
        {"attach on status", {"status", "1", "--attach", file}, {}, "--attach applies to mail only"},
        {"too many files",
         [&] {
             // Built in a lambda called on the spot, as the row needs 17 pairs of words, one file
             // over the limit. The same file is given each time, so repeats are counted and not
             // merged.
             Words words{"mail", "a", "S", "B"};
             for (int i = 0; i < 17; ++i)
                 words.insert(words.end(), {"--attach", file});
             return words;
         }(),
         {},
         "at most 16 files"},
        {"wait on status", {"status", "1", "--wait"}, {}, "--wait applies to mail and sms only"},
        {"quiet on queue", {"queue", "-q"}, {}, "--quiet applies to mail and sms only"},
        {"json on sms", {"sms", "1", "t", "--json"}, {}, "--json applies to status, queue and log only"},
        {"timeout on log",
         {"log", "--timeout", "5"},
         {},
         "--timeout applies to mail, sms, status, queue, release and delete only"},
        {"json on delete", {"delete", "1", "--json"}, {}, "--json applies to status, queue and log only"},
        {"wait on release", {"release", "1", "--wait"}, {}, "--wait applies to mail and sms only"},
        {"log filter on queue", {"queue", "--errors"}, {}, "--errors applies to log only"},
        {"kind filter on mail", {"mail", "a", "S", "B", "--mail"}, {}, "--mail applies to log only"},
        {"count on status", {"status", "1", "-n", "2"}, {}, "-n applies to log only"},
        {"both kinds", {"log", "--mail", "--sms"}, {}, "exclude each other"},
        {"both instances", {"queue", "--user", "--system"}, {}, "--user and --system exclude each other"},
        {"instance on log",
         {"log", "--system"},
         {},
         "--system applies to mail, sms, status, queue, release and delete"},
        {"count without value", {"log", "-n"}, {}, "Missing value after '-n'."},
        {"count zero", {"log", "-n", "0"}, {}, "-n takes a whole number from 1 to 100000"},
        {"count too large", {"log", "-n100001"}, {}, "from 1 to 100000"},
        {"log with argument", {"log", "5"}, {}, "log takes no arguments"},
        {"queue with argument", {"queue", "all"}, {}, "queue takes no arguments"},
        {"status without ID", {"status"}, {}, "status takes one ID, got 0"},
        {"status with two IDs", {"status", "1", "2"}, {}, "got 2"},
        {"release without ID", {"release"}, {}, "release takes one ID, got 0"},
        {"delete with two IDs", {"delete", "1", "2"}, {}, "delete takes one ID, got 2"},
        {"release of a word", {"release", "all"}, {}, "ID must be a whole number from 1"},
        {"delete of ID zero", {"delete", "0"}, {}, "ID must be"},
        {"ID zero", {"status", "0"}, {}, "ID must be a whole number from 1"},
        {"negative ID", {"status", "--", "-4"}, {}, "ID must be"},
        {"ID with sign", {"status", "+4"}, {}, "ID must be"},
        {"ID with blank", {"status", " 4"}, {}, "ID must be"},
        {"ID not a number", {"status", "4a"}, {}, "ID must be"},
        {"ID beyond 64 bits", {"status", "9223372036854775808"}, {}, "ID must be"},
        {"wait of zero", {"sms", "1", "t", "--wait=0"}, {}, "--wait takes a whole number of seconds from 1 to 86400"},
        {"wait too long", {"sms", "1", "t", "--wait=86401"}, {}, "--wait takes"},
        {"wait with empty value", {"sms", "1", "t", "--wait="}, {}, "--wait takes"},
        // The value of --wait comes only after '=': a separate word is an argument.
        {"wait value as a word", {"sms", "1", "t", "--wait", "5"}, {}, "got 3"},
        {"bad timeout", {"--timeout", "0", "sms", "1", "t"}, {}, "--timeout"},
        {"timeout too long", {"--timeout=3601", "sms", "1", "t"}, {}, "from 1 to 3600"},
        {"argument not UTF-8", {"sms", "1", "\xc5\x7a"}, {}, "argument 3 is not valid UTF-8"},
        {"argument with NUL", {"sms", "1", std::string("a\0b", 3)}, {}, "argument 3 holds a NUL byte"},
        {"input not UTF-8", {"mail", "a", "S", "-"}, "ok \xff", "not valid UTF-8"},
        {"input cut inside a character", {"mail", "a", "S", "-"}, "ok \xc5", "not valid UTF-8"},
        // A D-Bus string ends at NUL: the body would arrive cut short.
        {"input with NUL", {"mail", "a", "S", "-"}, std::string("before\0after", 12), "standard input holds a NUL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Command command = parse(c.arguments, c.input);
        EXPECT_EQ(command.action, Command::Action::UsageError);
        // Looks for a part of the message, so its wording may change around that part. The whole
        // message is printed when the part is not found.
        EXPECT_NE(command.error.find(c.expected), std::string::npos) << command.error;
    }
}

TEST(cliCommandLine, UnreadableInputIsAnErrorNotAnEmptyBody)
{
    const int folder = ::open("/", O_RDONLY | O_DIRECTORY); // read() fails on it with EISDIR
    // ASSERT, because a failed open() would give -1 and the loop would then test the same
    // descriptor twice instead of a folder.
    ASSERT_GE(folder, 0);
    // The two fail for different reasons: -1 is no descriptor at all, and the folder opens well
    // but cannot be read as a file.
    for (const int fd : {-1, folder}) {
        SCOPED_TRACE(fd);
        // Calls the parser directly, since parse() would supply a readable file of its own.
        const Command command = parseCommandLine({"mail", "a", "S", "-"}, fd);
        EXPECT_EQ(command.action, Command::Action::UsageError);
        // Stops at the colon because the reason after it depends on the descriptor.
        EXPECT_NE(command.error.find("standard input cannot be read: "), std::string::npos) << command.error;
    }
    ::close(folder);
}

// --user and --system stand for PARCELWICK_BUS's words; neither leaves the choice to it.
TEST(cliCommandLine, UserAndSystemChooseTheInstance)
{
    // The second of each pair is the expected instance, empty when neither option is given. Giving
    // --system twice is accepted; only the two different options together are an error.
    const std::pair<Words, std::string> cases[] = {
        {{"sms", "1", "t"}, ""},
        {{"--user", "queue"}, "session"},
        {{"status", "1", "--system"}, "system"},
        {{"mail", "a", "S", "B", "--system", "--system"}, "system"},
    };
    for (const auto &[arguments, instance] : cases) {
        const Command command = parse(arguments);
        // The rows use different commands, so the check is only that none is refused. Without it,
        // a refused row would show up as a wrong instance with no reason given.
        EXPECT_NE(command.action, Command::Action::UsageError) << command.error;
        EXPECT_EQ(command.instance, instance) << arguments.front();
    }
}
