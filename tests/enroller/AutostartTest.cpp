/*
 * Checks the desktop entry that starts parcelwick at login. A program path is escaped by
 * execArgument, set into the entry by entryText and written out by writeEntry, while entryPath
 * derives the entry's place from the environment. readExec and isInAutostart go the other way,
 * from the file back to the program. The last test hands a written entry to gio, so the escaping
 * is judged by an independent reader as well.
 */
#include "enroller/Autostart.h"

#include "support/Files.h"
#include "support/ProgramRun.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parcelwick::enroller;

using namespace Qt::StringLiterals;

TEST(Autostart, ExecValueIsQuotedAndEscapedByTheDesktopEntryRules)
{
    // A percent sign is doubled because % starts a field code in Exec, but alone it asks for no
    // quotes; a blank, an apostrophe or a semicolon does. A line break becomes a backslash and an
    // n, since a raw one would end the key's line.
    const struct {
        QString path, exec;
    } cases[] = {
        {u"/usr/local/bin/parcelwick"_s, u"/usr/local/bin/parcelwick"_s},
        {u"/opt/My Apps/parcelwick"_s, u"\"/opt/My Apps/parcelwick\""_s},
        {u"/opt/100%/parcelwick"_s, u"/opt/100%%/parcelwick"_s},
        {u"/opt/50% off/parcelwick"_s, u"\"/opt/50%% off/parcelwick\""_s},
        {u"/opt/it's/parcelwick"_s, u"\"/opt/it's/parcelwick\""_s},
        // Inside quotes " ` $ \ take a backslash, and every backslash is doubled for the key file.
        {u"/opt/a$b`c\"d\\e/parcelwick"_s, u"\"/opt/a\\\\$b\\\\`c\\\\\"d\\\\\\\\e/parcelwick\""_s},
        {u"/opt/new\nline/parcelwick"_s, u"\"/opt/new\\nline/parcelwick\""_s},
        {u"/opt/x;y/parcelwick"_s, u"\"/opt/x;y/parcelwick\""_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Autostart::execArgument(c.path), c.exec) << c.path.toStdString();

    EXPECT_EQ(Autostart::entryText(u"/opt/My Apps/parcelwick"_s),
              u"[Desktop Entry]\nType=Application\nName=Parcelwick\nExec=\"/opt/My Apps/parcelwick\"\n"_s);
}

TEST(Autostart, EntryLivesInTheConfigFolderOfTheEnvironment)
{
    QProcessEnvironment environment;
    environment.insert(u"HOME"_s, u"/home/ann"_s);
    EXPECT_EQ(Autostart::entryPath(environment), u"/home/ann/.config/autostart/Parcelwick.desktop"_s);
    // A relative XDG_CONFIG_HOME is ignored, so the path falls back to .config under HOME.
    environment.insert(u"XDG_CONFIG_HOME"_s, u"relative/config"_s);
    EXPECT_EQ(Autostart::entryPath(environment), u"/home/ann/.config/autostart/Parcelwick.desktop"_s);
    environment.insert(u"XDG_CONFIG_HOME"_s, u"/srv/cfg"_s);
    EXPECT_EQ(Autostart::entryPath(environment), u"/srv/cfg/autostart/Parcelwick.desktop"_s);
}

TEST(Autostart, ExecIsReadFromTheMainGroupOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"e.desktop"_s);
    // Exec[de] and ExecX are other keys, and an Exec in an action group does not count even when
    // that group comes first; blanks around the equals sign do not belong to the value.
    const struct {
        QByteArray content;
        QString exec;
    } cases[] = {
        {"[Desktop Entry]\nName=P\nExec=/a/parcelwick\n", u"/a/parcelwick"_s},
        {"[Desktop Entry]\nExec = /a/parcelwick\n", u"/a/parcelwick"_s},
        {"[Desktop Entry]\nExec[de]=/de\nExecX=/x\n", QString()},
        {"[Desktop Action go]\nExec=/a/parcelwick\n[Desktop Entry]\nName=P\n", QString()},
        {"", QString()},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(writeFile(path, c.content));
        EXPECT_EQ(Autostart::readExec(path), c.exec) << c.content.constData();
    }
    EXPECT_EQ(Autostart::readExec(dir.filePath(u"missing.desktop"_s)), QString());
}

// The entry as written must start the right program for a real desktop entry reader (GLib's),
// also from a folder whose name needs quoting.
TEST(Autostart, GlibLaunchesTheWrittenEntry)
{
    const QString gio = QStandardPaths::findExecutable(u"gio"_s);
    if (gio.isEmpty())
        GTEST_SKIP() << "gio is not installed";
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"tool dir $HOME 'q' \"d\" \\b"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + u"/parcelwick"_s;
    // The script records the path it was started by, without a line end, so the record can equal
    // the program path exactly.
    ASSERT_TRUE(writeFile(program, "#!/bin/sh\nprintf '%s' \"$0\" > \"$RECORD\"\n"));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString entry = dir.filePath(u"autostart/Parcelwick.desktop"_s);
    // The autostart folder does not exist yet, so writeEntry has to create it.
    ASSERT_EQ(Autostart::writeEntry(entry, program), QString());
    EXPECT_TRUE(Autostart::isInAutostart(entry, program));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString record = dir.filePath(u"record"_s);
    environment.insert(u"RECORD"_s, record);
    const ProgramResult result = runProgram(gio, {u"launch"_s, entry}, environment);
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // gio returns once the program is spawned, not when it has ended.
    ASSERT_TRUE(waitFor([&] { return !readFile(record).isEmpty(); }));
    EXPECT_EQ(QString::fromUtf8(readFile(record)), program);
}
