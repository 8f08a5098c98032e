/*
 * Checks how the command line works out paths: attachment names against a working folder, and the
 * data folder from a ranked set of sources. The first test is pure text, while the second makes
 * real folders, because the files found beside the program decide the answer.
 */
#include "cli/Paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

using namespace parcelwick::cli;

using namespace Qt::StringLiterals;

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
        // The folders named here need not exist, as the result is worked out from the two strings
        // alone.
        EXPECT_EQ(absoluteFilePath(c.file, "/home/ann"), c.expected);
    }
}

TEST(cliPaths, TheDataFolderFollowsTheServersRuleAndIsNeverMade)
{
    QTemporaryDir root;
    const QDir dir(root.path());
    // The folder bare gets neither file, so it must be passed over.
    ASSERT_TRUE(dir.mkpath(u"ini"_s) && dir.mkpath(u"table"_s) && dir.mkpath(u"bare"_s));
    QFile ini(dir.filePath(u"ini/parcelwick.ini"_s));
    QFile table(dir.filePath(u"table/PWTable.dat"_s));
    // The files stay empty; their being there is enough.
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly) && table.open(QIODevice::WriteOnly));
    const std::string base = root.path().toStdString();

    struct Case {
        const char *what;
        // In order: PARCELWICK_HOME, the program's folder, XDG_DATA_HOME, the home folder and the
        // working folder.
        DataFolderSources sources;
        std::string expected;
    };
    // The first case wins although ini holds settings, and loses its trailing '/'. A relative
    // PARCELWICK_HOME is joined to the working folder: "data/../pw" in /work gives /work/pw. A
    // relative XDG_DATA_HOME is skipped instead.
    const Case cases[] = {
        {"PARCELWICK_HOME first", {base + "/home/", base + "/ini", "/xdg", "/home/ann", "/"}, base + "/home"},
        {"relative PARCELWICK_HOME", {"data/../pw", base + "/ini", "", "/home/ann", "/work"}, "/work/pw"},
        {"beside the program with settings", {"", base + "/ini", "/xdg", "/home/ann", "/"}, base + "/ini"},
        {"beside the program with a queue", {"", base + "/table", "/xdg", "/home/ann", "/"}, base + "/table"},
        {"XDG_DATA_HOME", {"", base + "/bare", "/xdg/", "/home/ann", "/"}, "/xdg/parcelwick"},
        {"relative XDG_DATA_HOME ignored",
         {"", base + "/bare", "xdg", "/home/ann", "/"},
         "/home/ann/.local/share/parcelwick"},
        {"no executable folder known", {"", "", "", "/home/ann", "/"}, "/home/ann/.local/share/parcelwick"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dataFolderFrom(c.sources), c.expected);
    }
    // The first case answered with this folder, yet nothing created it.
    EXPECT_FALSE(dir.exists(u"home"_s));
    EXPECT_EQ(logFileIn("/xdg/parcelwick"), "/xdg/parcelwick/parcelwick.sqlite");
}
