/*
 * Checks how the program registers itself for start by D-Bus: first the service file's text, by
 * calling Registration directly, then the files on disk, by running the program with its switches.
 * The fixture points the per-user and machine-wide data roots into one temporary folder, and the
 * expected paths are built from the same two roots. Each run gets env as it stands at that moment,
 * so a test changes env before the run it is meant for.
 */
#include "startup/Registration.h"
#include "automation/Identifiers.h"

#include "support/Files.h"
#include "support/ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parcelwick::automation;
using namespace parcelwick::startup;
using namespace parcelwick::core;

using namespace Qt::StringLiterals;

TEST(Registration, ExecArgumentsAreQuotedOnlyWhenNeeded)
{
    // Within single quotes only the single quote needs special care: the quoted part is closed, a
    // backslash and a quote are written, and a new part is opened, so it's becomes 'it'\''s'. A
    // dollar sign, double quotes and a backslash stay as they are, and the first path, with
    // nothing special in it, gets no quotes.
    const struct {
        QString in, out;
    } cases[] = {
        {u"/usr/local/bin/parcelwick"_s, u"/usr/local/bin/parcelwick"_s},
        {u"/opt/My Apps/parcelwick"_s, u"'/opt/My Apps/parcelwick'"_s},
        {u"/opt/it's/parcelwick"_s, u"'/opt/it'\\''s/parcelwick'"_s},
        {u"/opt/$HOME/\"x\"\\y"_s, u"'/opt/$HOME/\"x\"\\y'"_s},
        {u"PARCELWICK_HOME=/data dir"_s, u"'PARCELWICK_HOME=/data dir'"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Registration::quoteExecArgument(c.in), c.out);

    EXPECT_EQ(Registration::serviceFileText(u"/usr/bin/parcelwick"_s, {}),
              u"[D-BUS Service]\nName=Parcelwick.MessageSender\nExec=/usr/bin/parcelwick /automation\n"_s);
    // A data folder puts /usr/bin/env in front to set the variable. The whole assignment is
    // quoted, so the blank in the path does not split it into two arguments.
    EXPECT_EQ(Registration::serviceFileText(u"/usr/bin/parcelwick"_s, u"/srv/pw data"_s),
              u"[D-BUS Service]\nName=Parcelwick.MessageSender\n"
              "Exec=/usr/bin/env 'PARCELWICK_HOME=/srv/pw data' /usr/bin/parcelwick /automation\n"_s);
    EXPECT_EQ(Registration::serviceFileText(u"/usr/bin/parcelwick"_s, {}, u"parcelwick.service"_s),
              u"[D-BUS Service]\nName=Parcelwick.MessageSender\nExec=/usr/bin/parcelwick /automation\n"
              "SystemdService=parcelwick.service\n"_s);
    // The shell-level backslash is doubled for the key file.
    EXPECT_TRUE(Registration::serviceFileText(u"/opt/it's/parcelwick"_s, {})
                    .endsWith(u"Exec='/opt/it'\\\\''s/parcelwick' /automation\n"_s));
}

class RegistrationRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_DATA_HOME"_s, user);
        // The test's folder stands first in the list, and the tests expect the machine-wide files
        // there.
        env.insert(u"XDG_DATA_DIRS"_s, machine + u":/usr/share"_s);
        env.insert(u"PARCELWICK_HEADLESS"_s, u"1"_s);
        // A value inherited from the shell that runs the tests would end up in the Exec line and
        // break the exact comparison of the file.
        env.remove(u"PARCELWICK_HOME"_s);
    }
    ProgramResult run(const QString &switchName) { return runProgram(parcelwickBinary(), {switchName}, env); }

    QTemporaryDir dir;
    // Only a path, as is machine: the fixture creates neither folder, so registering has to.
    const QString user = dir.filePath(u"user"_s);
    const QString machine = dir.filePath(u"machine"_s);
    QProcessEnvironment env;
};

TEST_F(RegistrationRunTest, RegisterAndUnregisterPerUserAndMachineWide)
{
    const ProgramResult perUser = run(u"/regserverperuser"_s);
    EXPECT_EQ(perUser.exitCode, 0) << perUser.standardError.toStdString();
    EXPECT_EQ(QString::fromUtf8(readFile(Registration::serviceFilePath(user))),
              u"[D-BUS Service]\nName=Parcelwick.MessageSender\nExec="_s + parcelwickBinary() + u" /automation\n"_s);
    EXPECT_EQ(readFile(Registration::interfaceFilePath(user)), Introspection::introspectionXml());
    const QString queueInterface = Registration::interfaceFilePath(user, Automation::QueueInterfaceName);
    EXPECT_EQ(readFile(queueInterface), Introspection::queueIntrospectionXml());
    EXPECT_FALSE(QFile::exists(Registration::serviceFilePath(machine))); // per user is not machine-wide
    // One line per file written, the service file last: the bus may start the program from then on.
    EXPECT_EQ(perUser.standardOutput, u"Wrote the interface description "_s + queueInterface +
                                          u"\nWrote the interface description "_s +
                                          Registration::interfaceFilePath(user) + u"\nWrote the D-Bus service file "_s +
                                          Registration::serviceFilePath(user) + u'\n');

    // The same switch with a dash and in capitals must work like the slash form.
    EXPECT_EQ(run(u"-REGSERVER"_s).exitCode, 0);
    EXPECT_TRUE(QFile::exists(Registration::serviceFilePath(machine)));
    EXPECT_TRUE(QFile::exists(Registration::interfaceFilePath(machine)));

    for (int round = 0; round < 2; ++round) { // the second time finds nothing to remove
        const ProgramResult unregistered = run(u"/UnRegServerPerUser"_s);
        EXPECT_EQ(unregistered.exitCode, 0);
        // Builds the expected output line for the current round: a removal in the first, a notice
        // that nothing is there in the second. Both rounds must exit with 0.
        const auto line = [&](const QString &file, const QString &path) -> QString {
            if (round == 0)
                return u"Removed the "_s + file + u' ' + path + u'\n';
            return u"Nothing to remove: the "_s + file + u' ' + path + u" does not exist\n"_s;
        };
        // The reverse of the order of writing: the service file goes first, then the two
        // descriptions.
        EXPECT_EQ(unregistered.standardOutput,
                  line(u"D-Bus service file"_s, Registration::serviceFilePath(user)) +
                      line(u"interface description"_s, Registration::interfaceFilePath(user)) +
                      line(u"interface description"_s, queueInterface));
        EXPECT_FALSE(QFile::exists(Registration::serviceFilePath(user)));
        EXPECT_FALSE(QFile::exists(Registration::interfaceFilePath(user)));
        EXPECT_FALSE(QFile::exists(queueInterface));
        // Removing the per-user files must leave the machine-wide registration in place.
        EXPECT_TRUE(QFile::exists(Registration::serviceFilePath(machine)));
    }
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(run(u"/unregserver"_s).exitCode, 0);
        EXPECT_FALSE(QFile::exists(Registration::serviceFilePath(machine)));
    }
}

TEST_F(RegistrationRunTest, DataFolderOfTheRegisteringShellGoesIntoTheExecLine)
{
    // The blank in the folder name makes the quotes necessary, and the expected text includes both
    // of them.
    env.insert(u"PARCELWICK_HOME"_s, dir.filePath(u"my data"_s));
    ASSERT_EQ(run(u"/regserverperuser"_s).exitCode, 0);
    const QString expected = u"Exec=/usr/bin/env 'PARCELWICK_HOME="_s + dir.filePath(u"my data"_s) + u"' "_s;
    EXPECT_TRUE(QString::fromUtf8(readFile(Registration::serviceFilePath(user))).contains(expected));
}

TEST_F(RegistrationRunTest, FileThatCannotBeWrittenFailsTheRun)
{
    // Nothing can be created beneath a regular file, whoever runs the test, whereas missing write
    // permission would not stop root.
    QFile blocker(user); // a regular file where the data root should be a folder
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const ProgramResult result = run(u"/regserverperuser"_s);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.standardError.contains(u"Application Error: Error creating system registry entry"_s))
        << result.standardError.toStdString();
}

TEST_F(RegistrationRunTest, AutomationSwitchWinsOverRegistration)
{
    // No bus listens at this path, so the run cannot reach the session bus of the machine the test
    // runs on.
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + dir.filePath(u"no-bus"_s));
    env.insert(u"PARCELWICK_HOME"_s, dir.filePath(u"data"_s));
    const ProgramResult result = runProgram(parcelwickBinary(), {u"/regserver"_s, u"/embedding"_s}, env);
    EXPECT_EQ(result.exitCode, 1); // a normal run that finds no bus, not a registration
    EXPECT_TRUE(result.standardError.contains(u"D-Bus"_s)) << result.standardError.toStdString();
    // Although /regserver came first on the command line, nothing may have been written.
    EXPECT_FALSE(QFile::exists(Registration::serviceFilePath(machine)));
}

TEST_F(RegistrationRunTest, AnInstalledUserUnitIsNamedSoTheBusStartsItRatherThanASecondCopy)
{
    // The copy gives the program a prefix of its own. The first run finds no unit in it and names
    // none; once prefix/lib/systemd/user holds one, the same command must name it.
    const QString installed = dir.filePath(u"prefix/bin/parcelwick"_s);
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"prefix/bin"_s)));
    ASSERT_TRUE(QFile::copy(parcelwickBinary(), installed));
    const ProgramResult without = runProgram(installed, {u"/regserverperuser"_s}, env);
    ASSERT_EQ(without.exitCode, 0) << without.standardError.toStdString();
    EXPECT_FALSE(readFile(Registration::serviceFilePath(user)).contains("SystemdService"));

    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"prefix/lib/systemd/user"_s)));
    ASSERT_TRUE(writeFile(dir.filePath(u"prefix/lib/systemd/user/parcelwick.service"_s), "[Service]\n"));
    ASSERT_EQ(runProgram(installed, {u"/regserverperuser"_s}, env).exitCode, 0);
    // The leading line break in the expected ending shows that the entry is a line of its own, and
    // the last one.
    EXPECT_TRUE(readFile(Registration::serviceFilePath(user)).endsWith("\nSystemdService=parcelwick.service\n"));

    // A data folder of the registration's own: the unit would not use it, so it is not named.
    env.insert(u"PARCELWICK_HOME"_s, dir.filePath(u"data"_s));
    ASSERT_EQ(runProgram(installed, {u"/regserverperuser"_s}, env).exitCode, 0);
    // The previous run had written this entry, so its absence also shows that registering again
    // replaces the old content.
    EXPECT_FALSE(readFile(Registration::serviceFilePath(user)).contains("SystemdService"));
}
