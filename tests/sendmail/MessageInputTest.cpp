/*
 * Checks how a message is read from a descriptor: where a line holding only a dot ends it, how its
 * size is bounded and how a read error is reported. One table of inputs feeds two tests, one
 * through readMessage() on a real pipe and one through LoneDotScanner with the input cut at each
 * position. The size test uses both pipes and a regular file.
 */
#include "sendmail/MessageInput.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace parcelwick::sendmail;

using namespace std::string_literals;

namespace {
struct DotCase {
    const char *name;
    std::string input;
    // False corresponds to the -i option: a lone dot is then ordinary text.
    bool endAtLoneDot;
    std::string message;
};

const std::vector<DotCase> &dotCases()
{
    // The dot must be the entire line, apart from its line break, and may also stand unterminated
    // at the end of the input. Lines that merely start with dots keep them all. The s suffix keeps
    // the NUL bytes, at which a plain literal would be cut short.
    static const std::vector<DotCase> cases = {
        {"LF", "a\n.\nrest\n.\n", true, "a\n"},
        {"CR LF", "a\r\n.\r\nrest\r\n", true, "a\r\n"},
        {"-i, LF", "a\n.\nrest\n", false, "a\n.\nrest\n"},
        {"-i, CR LF", "a\r\n.\r\nrest\r\n", false, "a\r\n.\r\nrest\r\n"},
        {"the first line", ".\nrest\n", true, ""},
        {"at the very end", "a\n.", true, "a\n"},
        {"at the very end, CR", "a\r\n.\r", true, "a\r\n"},
        {"no lone dot, and no unstuffing", "..\n.x\n. \n a.\n.\t\n", true, "..\n.x\n. \n a.\n.\t\n"},
        {"8-bit bytes and NUL", "\xff\xfe\0\r\n\x80.\n\0\n"s, true, "\xff\xfe\0\r\n\x80.\n\0\n"s},
    };
    return cases;
}

// What a pipe or file gives when read with readMessage().
MessageRead readThrough(int fd, bool endAtLoneDot, std::size_t maxBytes = 1 << 20)
{
    // The helper closes the descriptor after the read, so callers pass it on and must not use it
    // again.
    MessageRead read = readMessage(fd, endAtLoneDot, maxBytes);
    ::close(fd);
    return read;
}

int pipeWith(const std::string &bytes)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return -1;
    // Everything is written before anyone reads, so the bytes must fit into the pipe's buffer or
    // the write would block. Closing the write end afterwards gives the reader its end of file.
    const bool written = ::write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(ends[1]);
    if (!written) {
        ::close(ends[0]);
        return -1;
    }
    return ends[0];
}
} // namespace

TEST(sendmailInput, ALoneDotEndsTheMessageUnlessDotsAreIgnored)
{
    for (const DotCase &c : dotCases()) {
        SCOPED_TRACE(c.name);
        const int fd = pipeWith(c.input);
        ASSERT_GE(fd, 0);
        const MessageRead read = readThrough(fd, c.endAtLoneDot);
        EXPECT_EQ(read.result, MessageRead::Result::Read);
        EXPECT_EQ(read.bytes, c.message);
    }
}

TEST(sendmailInput, TheScannerFindsTheDotWhereverTheReadsCutTheLines)
{
    for (const DotCase &c : dotCases()) {
        if (!c.endAtLoneDot)
            continue;
        for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
            SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut));
            LoneDotScanner scanner;
            const std::string_view input = c.input;
            // The first call sees only the bytes up to the cut, the second the whole input again,
            // as with a growing buffer. A dot at the cut must not be decided early: "..\n." may
            // still go on as "..\n.x".
            std::optional<std::size_t> end = scanner.scan(input.substr(0, cut));
            if (!end)
                end = scanner.scan(input);
            // Only end() can accept a last dot without a line break, since scan() cannot know that
            // nothing follows.
            if (!end)
                end = scanner.end(input);
            EXPECT_EQ(input.substr(0, *end), c.message);
        }
    }
}

TEST(sendmailInput, SizeIsBoundedForPipesAndFiles)
{
    const std::string ten = "0123456789";
    int fd = pipeWith(ten);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readThrough(fd, false, 10).bytes, ten);
    fd = pipeWith(ten + "x");
    ASSERT_GE(fd, 0);
    // The bound is inclusive: 10 bytes pass with a limit of 10, and 11 do not.
    EXPECT_EQ(readThrough(fd, false, 10).result, MessageRead::Result::TooLarge);
    // A lone dot within the bound ends the message before the bound is reached.
    fd = pipeWith("ab\n.\n" + ten);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readThrough(fd, true, 10).bytes, "ab\n");

    // A regular file is read into a buffer of its size.
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("message")).toStdString();
    const std::string large(300 * 1024, 'x');
    fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, large.data(), large.size()), static_cast<ssize_t>(large.size()));
    ::close(fd);
    // Opened anew so that reading starts at the beginning. The 307200 bytes are within the default
    // limit of 1 MiB.
    EXPECT_EQ(readThrough(::open(path.c_str(), O_RDONLY), true).bytes, large);
    EXPECT_EQ(readThrough(::open(path.c_str(), O_RDONLY), true, large.size() - 1).result,
              MessageRead::Result::TooLarge);

    const MessageRead closed = readMessage(-1, true, 10);
    EXPECT_EQ(closed.result, MessageRead::Result::Failed);
    // The error member carries the errno value of the failed call.
    EXPECT_EQ(closed.error, EBADF);
}
