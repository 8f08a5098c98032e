/*
 * Takes resolveDataFolder through its order of choice, changing one condition at a time: an
 * executable folder that takes files, the XDG folder when it does not, and PARCELWICK_HOME before
 * both.
 */
#include "app/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(DataFolder, HomeVariableThenExecutableFolderThenXdgDataHome)
{
    QTemporaryDir dir;
    const QString exeDir = dir.filePath(u"bin"_s);
    QDir().mkpath(exeDir);
    // A folder inside a regular file can never take a new file.
    QFile blocker(dir.filePath(u"blocker"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // This holds for root too, whom missing write permission would not stop.
    const QString unwritableExeDir = dir.filePath(u"blocker/bin"_s);

    QProcessEnvironment env;
    env.insert(u"XDG_DATA_HOME"_s, dir.filePath(u"xdg"_s));

    EXPECT_EQ(resolveDataFolder(exeDir, env), exeDir);
    EXPECT_EQ(QDir(exeDir).entryList(QDir::Files | QDir::Hidden).size(), 0); // the probe file is gone

    EXPECT_EQ(resolveDataFolder(unwritableExeDir, env), dir.filePath(u"xdg/parcelwick"_s));
    EXPECT_TRUE(QDir(dir.filePath(u"xdg/parcelwick"_s)).exists());

    env.insert(u"PARCELWICK_HOME"_s, dir.filePath(u"home/deeper"_s));
    EXPECT_EQ(resolveDataFolder(exeDir, env), dir.filePath(u"home/deeper"_s));
    EXPECT_TRUE(QDir(dir.filePath(u"home/deeper"_s)).exists());

    env.insert(u"PARCELWICK_HOME"_s, dir.filePath(u"blocker/data"_s));
    // An unusable PARCELWICK_HOME is an error: there is no fallback, although exeDir would take
    // files.
    EXPECT_THROW(resolveDataFolder(exeDir, env), StartupError);
}
