#include "startup/DataFolder.h"

#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parcelwick::startup;

using namespace Qt::StringLiterals;

namespace {
void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}
} // namespace

TEST(DataFolder, HomeVariableThenPortableExecutableFolderThenXdgDataHome)
{
    QTemporaryDir dir;
    const QString exeDir = dir.filePath(u"bin"_s);
    QDir().mkpath(exeDir);
    QProcessEnvironment env;
    env.insert(u"HOME"_s, dir.filePath(u"user"_s));

    // A writable executable folder without data files is left alone: an installed copy must not
    // write into bin/.
    EXPECT_EQ(resolveDataFolder(exeDir, env), dir.filePath(u"user/.local/share/parcelwick"_s));
    EXPECT_TRUE(QDir(exeDir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    env.insert(u"XDG_DATA_HOME"_s, dir.filePath(u"xdg"_s));
    EXPECT_EQ(resolveDataFolder(exeDir, env), dir.filePath(u"xdg/parcelwick"_s));
    EXPECT_TRUE(QDir(dir.filePath(u"xdg/parcelwick"_s)).exists());

    // A portable copy: either data file beside the executable keeps the data there.
    for (const QString &file : {u"parcelwick.ini"_s, u"PWTable.dat"_s}) {
        const QString portable = dir.filePath(u"portable-"_s + file);
        QDir().mkpath(portable);
        touch(portable + u'/' + file);
        EXPECT_EQ(resolveDataFolder(portable, env), portable) << file.toStdString();
    }

    env.insert(u"PARCELWICK_HOME"_s, dir.filePath(u"home/deeper"_s));
    EXPECT_EQ(resolveDataFolder(dir.filePath(u"portable-PWTable.dat"_s), env), dir.filePath(u"home/deeper"_s));
    EXPECT_TRUE(QDir(dir.filePath(u"home/deeper"_s)).exists());
    // The machine's instance too takes PARCELWICK_HOME (its default, /var/lib/parcelwick, is
    // not made here).
    EXPECT_EQ(resolveDataFolder(dir.filePath(u"portable-PWTable.dat"_s), env, true), dir.filePath(u"home/deeper"_s));

    // A folder inside a regular file can never be made.
    touch(dir.filePath(u"blocker"_s));
    env.insert(u"PARCELWICK_HOME"_s, dir.filePath(u"blocker/data"_s));
    EXPECT_THROW(resolveDataFolder(exeDir, env), StartupError);
}

TEST(DataFolder, AFolderMadeHereIsTheUsersAloneAndAnExistingOneKeepsItsMode)
{
    QTemporaryDir dir;
    QProcessEnvironment env;
    env.insert(u"PARCELWICK_HOME"_s, dir.filePath(u"made/data"_s));
    const QString folder = resolveDataFolder({}, env);
    EXPECT_EQ(fileMode(folder), 0700);

    // The user's own choice for a folder that exists is kept, however open.
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadGroup | QFile::ExeGroup));
    EXPECT_EQ(resolveDataFolder({}, env), folder);
    EXPECT_EQ(fileMode(folder), 0750);
}
