#include "config/IniFile.h"
#include "config/MailConfig.h"

#include "support/PrivateBus.h"
#include "support/ProgramRun.h"
#include "support/SendOutcome.h"
#include "support/ServerRun.h"
#include "support/ServerStart.h"
#include "support/SmtpSink.h"
#include "support/TestAccount.h"
#include "support/Wait.h"

#include <QDir>
#include <QTemporaryDir>

#include <csignal>
#include <gtest/gtest.h>

using namespace parcelwick::config;

using namespace Qt::StringLiterals;

namespace {
QString sendTool()
{
    return programPath(u"parcelwick-send"_s);
}

QString sendmailTool()
{
    return programPath(u"parcelwick-sendmail"_s);
}

// What a locale shows, Polish or English.
struct Texts {
    QString started;
    QString notConfigured;
    QString accepted;
    QString sent;
};

const Texts Polish{u"Parcelwick II: Parcelwick uruchomiony"_s,
                   u"Parcelwick II: Parametry e-mail oraz SMS nie są skonfigurowane. Należy uruchomić chociaż jeden "
                   u"kanał wysyłki."_s,
                   u"Parcelwick II: Przyjęto wiadomość do wysyłki dla: ann@example.com"_s,
                   u" e-mail ann@example.com OK: Poprawnie wysłano e-mail do: ann@example.com"_s};
const Texts English{u"Parcelwick II: Parcelwick started"_s,
                    u"Parcelwick II: Neither e-mail nor SMS is configured. Set up at least one sending channel."_s,
                    u"Parcelwick II: Message accepted for sending to: ann@example.com"_s,
                    u" e-mail ann@example.com OK: E-mail sent successfully to: ann@example.com"_s};

struct LocaleCase {
    const char *name;
    QList<std::pair<QString, QString>> variables; // of the locale; the others are unset
    const Texts &texts;
};

const LocaleCase Locales[] = {
    {"LANG=pl_PL.UTF-8", {{u"LANG"_s, u"pl_PL.UTF-8"_s}}, Polish},
    {"LANG=C.UTF-8", {{u"LANG"_s, u"C.UTF-8"_s}}, English},
    {"LANGUAGE=pl before LANG=C.UTF-8", {{u"LANGUAGE"_s, u"pl"_s}, {u"LANG"_s, u"C.UTF-8"_s}}, Polish},
    {"LANGUAGE=en_GB:pl before LANG=pl_PL.UTF-8",
     {{u"LANGUAGE"_s, u"en_GB:pl"_s}, {u"LANG"_s, u"pl_PL.UTF-8"_s}},
     English},
};
} // namespace

// The real programs under either language: parcelwick headless (its notices and the console copy
// of its log rows) and both clients, whose own texts are English and which show the log as it is
// stored. The log itself keeps its Polish texts in every language.
class Languages : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.isRunning()); }

    QProcessEnvironment environment(const LocaleCase &locale, const QString &data) const
    {
        QProcessEnvironment env = bus.environment();
        for (const QString &name : {u"LANGUAGE"_s, u"LC_ALL"_s, u"LC_MESSAGES"_s, u"LANG"_s})
            env.remove(name);
        for (const auto &[name, value] : locale.variables)
            env.insert(name, value);
        env.insert(u"PARCELWICK_HOME"_s, data);
        return env;
    }

    QTemporaryDir dir;
    PrivateBus bus;
    SmtpSink sink;
};

TEST_F(Languages, TheServerSpeaksTheLocalesLanguageWhileItsLogKeepsPolish)
{
    for (const LocaleCase &locale : Locales) {
        SCOPED_TRACE(locale.name);
        const QString data = dir.filePath(QString::fromLatin1(locale.name).replace(u' ', u'_'));
        ASSERT_TRUE(QDir().mkpath(data));
        const QProcessEnvironment env = environment(locale, data);
        // An account, but no channel chosen yet: the start says so.
        configureTestAccount(data, u"127.0.0.1"_s, sink.serverPort());
        ServerRun server;
        ASSERT_TRUE(startParcelwick(server, env, bus)) << server.errors.toStdString();
        EXPECT_TRUE(waitFor([&] { return server.errors.contains(locale.texts.notConfigured); }))
            << server.errors.toStdString();
        EXPECT_TRUE(server.errors.contains(locale.texts.started)) << server.errors.toStdString();

        const ProgramResult queued =
            runProgram(sendTool(), {u"mail"_s, u"ann@example.com"_s, u"Hello"_s, u"<p>Hello</p>"_s}, env);
        ASSERT_EQ(queued.exitCode, 0) << queued.standardError.toStdString();
        EXPECT_TRUE(waitFor([&] { return server.errors.contains(locale.texts.accepted); }))
            << server.errors.toStdString();

        chooseChannels(data, mailSMTP, smsNONE);
        IniFile ini(settingsFilePath(data));
        ini.writeInteger(u"MainTimer", u"TimerInterval", 300);
        ini.save();
        ::kill(static_cast<pid_t>(server.processId()), SIGHUP);
        EXPECT_TRUE(waitFor([&] { return server.errors.contains(locale.texts.sent); })) << server.errors.toStdString();
        const QList<QVariantList> log = loggedAttempts(data);
        ASSERT_EQ(log.size(), 1);
        EXPECT_EQ(log[0][2].toString(), u"Poprawnie wysłano e-mail do: ann@example.com"_s);

        // The clients: the log as it is stored, their own words in English.
        const ProgramResult shown = runProgram(sendTool(), {u"log"_s}, env);
        EXPECT_EQ(shown.exitCode, 0) << shown.standardError.toStdString();
        EXPECT_TRUE(shown.standardOutput.contains(u"\tPoprawnie wysłano e-mail do: ann@example.com"_s))
            << shown.standardOutput.toStdString();
        const ProgramResult unknown = runProgram(sendTool(), {u"frobnicate"_s}, env);
        EXPECT_TRUE(unknown.standardError.contains(u"unknown command 'frobnicate'"_s))
            << unknown.standardError.toStdString();
        const ProgramResult refused = runProgram(sendmailTool(), {u"-bd"_s}, env);
        EXPECT_TRUE(refused.standardError.contains(u"-bd (run as a daemon) is not offered"_s))
            << refused.standardError.toStdString();

        ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
        ASSERT_TRUE(server.waitForFinished(ProcessWaitMs));
        EXPECT_EQ(server.exitCode(), 0) << server.errors.toStdString();
    }
}
