#include "automation/Identifiers.h"
#include "config/IniFile.h"
#include "config/PasswordProtection.h"

#include "support/AioSmtpServer.h"
#include "support/Files.h"
#include "support/PrivateBus.h"
#include "support/ProgramRun.h"
#include "support/ServerRun.h"
#include "support/Wait.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <gtest/gtest.h>

using namespace parcelwick::automation;
using namespace parcelwick::config;
using namespace parcelwick::core;

using namespace Qt::StringLiterals;

// A newcomer's first mail, headless: an installed copy without PARCELWICK_HOME, the settings
// typed into parcelwick.ini by hand (the password in plain text) and applied with SIGHUP, a
// local relay without login and then a server that wants one.
class FirstMail : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(certificates.isValid()) << certificates.error().toStdString();
        env = bus.environment();
        env.remove(u"PARCELWICK_HOME"_s);
        env.remove(u"XDG_DATA_HOME"_s);
        env.insert(u"HOME"_s, dir.filePath(u"home"_s));
        env.insert(u"PARCELWICK_HEADLESS"_s, u"1"_s);
        ASSERT_TRUE(QDir().mkpath(bin));
        ASSERT_TRUE(QFile::copy(parcelwickBinary(), bin + u"/parcelwick"_s));
        server.setProcessEnvironment(env);
    }

    bool nameOwned() { return watch.interface()->isServiceRegistered(Automation::ServiceName).value(); }
    void edit(const QList<std::pair<QString, QString>> &keys)
    {
        IniFile ini(data + u"/parcelwick.ini"_s);
        for (const auto &[path, value] : keys)
            ini.writeString(path.section(u'/', 0, 0), path.section(u'/', 1), value);
        ini.save();
    }
    // SIGHUP, then the program's word that it read the file again.
    bool reload()
    {
        const qsizetype before = errors.count(u"settings reloaded"_s);
        ::kill(static_cast<pid_t>(server.processId()), SIGHUP);
        return waitFor([&] { return errors.count(u"settings reloaded"_s) > before; });
    }
    ProgramResult send(const QString &subject)
    {
        return runProgram(programPath(u"parcelwick-send"_s),
                          {u"mail"_s, u"ann@example.com"_s, subject, u"<p>Hello</p>"_s}, env);
    }

    QTemporaryDir dir;
    const QString bin = dir.filePath(u"bin"_s);
    const QString data = dir.filePath(u"home/.local/share/parcelwick"_s);
    PrivateBus bus;
    QDBusConnection watch = bus.connect(u"watch"_s);
    TestCertificates certificates{u"localhost"_s};
    QProcessEnvironment env;
    ServerRun server;
    QString &errors = server.errors;
};

TEST_F(FirstMail, RelayWithoutLoginThenLoginWithAPlainPasswordAllBySighup)
{
    AioSmtpServer relay(certificates, u"relay"_s, dir.filePath(u"relay.eml"_s));
    AioSmtpServer login(certificates, u"starttls"_s, dir.filePath(u"login.eml"_s));
    ASSERT_TRUE(relay.port && login.port) << relay.errors().toStdString() << login.errors().toStdString();

    server.start(bin + u"/parcelwick"_s, {});
    ASSERT_TRUE(waitFor([&] { return nameOwned() || server.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(nameOwned()) << errors.toStdString();
    // The data folder is the XDG one, said at start; the settings file is there from the start.
    EXPECT_TRUE(waitFor([&] { return errors.contains(u"data folder "_s + data); })) << errors.toStdString();
    const IniFile first(data + u"/parcelwick.ini"_s);
    EXPECT_EQ(first.value(u"MAILCONF", u"MailChannel"), u"0"_s);
    EXPECT_EQ(first.value(u"MainTimer", u"TimerInterval"), u"30000"_s);
    EXPECT_TRUE(first.value(u"SMTP", u"SMTPPass").has_value());
    EXPECT_EQ(QDir(bin).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{u"parcelwick"_s});

    // Queued before any channel exists; the relay is configured by hand and applied by SIGHUP.
    const ProgramResult queued = send(u"First"_s);
    ASSERT_EQ(queued.exitCode, 0) << queued.standardError.toStdString();
    edit({{u"MAILCONF/MailChannel"_s, u"1"_s},
          {u"SMTP/ServerName"_s, u"127.0.0.1"_s},
          {u"SMTP/ServerPort"_s, QString::number(relay.port)},
          {u"SMTP/PersonalEmail"_s, u"me@example.com"_s},
          {u"MainTimer/TimerInterval"_s, u"300"_s}});
    ASSERT_TRUE(reload()) << errors.toStdString();
    // (The server writes the file after creating it: wait for what it holds.)
    ASSERT_TRUE(waitFor([&] { return readFile(dir.filePath(u"relay.eml"_s)).contains("Subject: First"); }))
        << errors.toStdString();
    EXPECT_TRUE(waitFor([&] { return errors.contains(u" e-mail ann@example.com OK: Poprawnie wysłano"_s); }))
        << errors.toStdString();

    // A user name against a plain relay: the password is not sent in the clear, and the reason
    // is on standard error.
    edit({{u"SMTP/SMTPUser"_s, u"user"_s}, {u"SMTP/SMTPPass"_s, u"secret"_s}});
    ASSERT_TRUE(reload());
    ASSERT_EQ(send(u"Second"_s).exitCode, 0);
    EXPECT_TRUE(waitFor([&] { return errors.contains(u" e-mail ann@example.com ERR: "_s); })) << errors.toStdString();
    EXPECT_TRUE(errors.contains(u"does not offer STARTTLS"_s)) << errors.toStdString();

    // The server that wants the login, its certificate from the company's own authority: the
    // plain password typed into the file is the one used, and the file holds it protected from
    // the reload on.
    edit({{u"SMTP/ServerName"_s, u"localhost"_s},
          {u"SMTP/ServerPort"_s, QString::number(login.port)},
          {u"SMTP/CAFile"_s, certificates.caFile()}});
    ASSERT_TRUE(reload());
    ASSERT_TRUE(waitFor([&] { return readFile(dir.filePath(u"login.eml"_s)).contains("Subject: Second"); }))
        << errors.toStdString();
    const QString stored = IniFile(data + u"/parcelwick.ini"_s).value(u"SMTP", u"SMTPPass").value_or(QString());
    EXPECT_TRUE(isProtectedForm(stored)) << stored.toStdString();
    EXPECT_EQ(DecryptPassword(stored), u"secret"_s);
    EXPECT_FALSE(errors.contains(u"secret"_s)) << errors.toStdString();

    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(ProcessWaitMs));
    EXPECT_EQ(server.exitCode(), 0) << errors.toStdString();
}

// /setpassword stores the password protected and makes the running program read it.
TEST_F(FirstMail, SetPasswordFromStandardInputReachesTheRunningProgram)
{
    server.start(bin + u"/parcelwick"_s, {});
    ASSERT_TRUE(waitFor([&] { return nameOwned() || server.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(nameOwned()) << errors.toStdString();

    const ProgramResult stored =
        runProgram(bin + u"/parcelwick"_s, {u"/setpassword"_s, u"promosms"_s}, env, "s3cr3t x\n");
    EXPECT_EQ(stored.exitCode, 0) << stored.standardError.toStdString();
    EXPECT_TRUE(stored.standardError.contains(u"process %1"_s.arg(server.processId())))
        << stored.standardError.toStdString();
    EXPECT_TRUE(waitFor([&] { return errors.contains(u"settings reloaded"_s); })) << errors.toStdString();
    const QString value = IniFile(data + u"/parcelwick.ini"_s).value(u"PROMOSMS", u"Userpass").value_or(QString());
    EXPECT_TRUE(isProtectedForm(value));
    EXPECT_EQ(DecryptPassword(value), u"s3cr3t x"_s);

    // Nothing to store: nothing changes.
    const ProgramResult empty = runProgram(bin + u"/parcelwick"_s, {u"/setpassword"_s, u"smtp"_s}, env, "");
    EXPECT_EQ(empty.exitCode, 2);
    EXPECT_EQ(IniFile(data + u"/parcelwick.ini"_s).value(u"PROMOSMS", u"Userpass"), value);

    // Without a running program the password waits in the file for the next start.
    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(ProcessWaitMs));
    const ProgramResult offline = runProgram(bin + u"/parcelwick"_s, {u"-SetPassword"_s, u"SMTP"_s}, env, "pw\r\n");
    EXPECT_EQ(offline.exitCode, 0) << offline.standardError.toStdString();
    EXPECT_TRUE(offline.standardError.contains(u"not running"_s)) << offline.standardError.toStdString();
    EXPECT_EQ(DecryptPassword(IniFile(data + u"/parcelwick.ini"_s).value(u"SMTP", u"SMTPPass").value_or(QString())),
              u"pw"_s);
}

// Help, version and mistakes print and end; none of them starts the server or makes a file.
TEST_F(FirstMail, HelpVersionAndUnknownArgumentsStartNothing)
{
    const struct {
        QStringList args;
        int exitCode;
        QString output; // in standard output or standard error
    } cases[] = {
        {{u"--help"_s}, 0, u"/setpassword"_s},
        {{u"/regserver"_s, u"-h"_s}, 0, u"Usage: parcelwick"_s},
        {{u"--version"_s}, 0, u"parcelwick 0."_s},
        {{u"--frobnicate"_s}, 2, u"unknown argument '--frobnicate'"_s},
        {{u"/setpassword"_s, u"exchange"_s}, 2, u"unknown account 'exchange'"_s},
    };
    for (const auto &c : cases) {
        const ProgramResult run = runProgram(bin + u"/parcelwick"_s, c.args, env);
        const std::string args = c.args.join(u' ').toStdString();
        EXPECT_EQ(run.exitCode, c.exitCode) << args << run.standardError.toStdString();
        EXPECT_TRUE(QString(run.standardOutput + run.standardError).contains(c.output)) << args;
    }
    EXPECT_FALSE(nameOwned());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"home/.local/share/parcelwick/parcelwick.ini"_s)));
}
