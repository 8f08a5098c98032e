#include "cli/Paths.h"

#include <gtest/gtest.h>

#include <string>

TEST(cliPaths, AttachmentPathsAreMadeAbsoluteAndCleanByTextAlone)
{
    struct Case {
        const char *file;
        const char *expected;
    };
    const Case cases[] = {
        {"a.pdf", "/home/ann/a.pdf"},
        {"./docs//a.pdf", "/home/ann/docs/a.pdf"},
        {"../bob/./a.pdf", "/home/bob/a.pdf"},
        {"../../../../a.pdf", "/a.pdf"}, // ".." stops at the root
        {"docs/..", "/home/ann"},
        {".", "/home/ann"},
        {"docs/", "/home/ann/docs/"}, // a trailing '/' still asks for a folder
        {"/etc//x/../passwd", "/etc/passwd"},
        {"//", "/"},
        {"a..b/.c", "/home/ann/a..b/.c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(absoluteFilePath(c.file, "/home/ann"), c.expected);
    }
}
