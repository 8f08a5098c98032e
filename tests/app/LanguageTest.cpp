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
    QString logged; // a log row as parcelwick-send log shows it
    QString failed; // the start of a failed attempt's stored text as the clients show it
};

const Texts Polish{u"Parcelwick II: Parcelwick uruchomiony"_s,
                   u"Parcelwick II: Parametry e-mail oraz SMS nie są skonfigurowane. Należy uruchomić chociaż jeden "
                   u"kanał wysyłki."_s,
                   u"Parcelwick II: Przyjęto wiadomość do wysyłki dla: ann@example.com"_s,
                   u" e-mail ann@example.com OK: Poprawnie wysłano e-mail do: ann@example.com"_s,
                   u"\tPoprawnie wysłano e-mail do: ann@example.com\n"_s,
                   u"Niepowodzenie wysyłki e-mail: ERROR: "_s};
const Texts English{u"Parcelwick II: Parcelwick started"_s,
                    u"Parcelwick II: Neither e-mail nor SMS is configured. Set up at least one sending channel."_s,
                    u"Parcelwick II: Message accepted for sending to: ann@example.com"_s,
                    u" e-mail ann@example.com OK: E-mail sent successfully to: ann@example.com"_s,
                    u"\tE-mail sent successfully to: ann@example.com\n"_s,
                    u"E-mail sending failed: ERROR: "_s};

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
// of its log rows) and both clients, whose own texts are English and which show what the log
// stored in their reader's language. The log itself keeps its Polish texts in every language.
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

        // Queued without an e-mail channel: it waits, as the client warns and the server tells
        // once, and as status says.
        const QString noChannel = u"message 1 is queued, but no e-mail channel is configured; the message waits in "
                                  u"the queue until one is"_s;
        const ProgramResult queued =
            runProgram(sendTool(), {u"mail"_s, u"ann@example.com"_s, u"Hello"_s, u"<p>Hello</p>"_s}, env);
        ASSERT_EQ(queued.exitCode, 0) << queued.standardError.toStdString();
        EXPECT_TRUE(queued.standardError.startsWith(u"parcelwick-send: warning: "_s + noChannel))
            << queued.standardError.toStdString();
        EXPECT_TRUE(waitFor([&] { return server.errors.contains(locale.texts.accepted); }))
            << server.errors.toStdString();
        EXPECT_TRUE(waitFor([&] { return server.errors.contains(u"Parcelwick: "_s + noChannel); }))
            << server.errors.toStdString();
        EXPECT_TRUE(runProgram(sendTool(), {u"status"_s, u"1"_s}, env)
                        .standardOutput.contains(u"\nno_channel: no e-mail channel is configured"_s));

        chooseChannels(data, mailSMTP, smsNONE);
        IniFile ini(settingsFilePath(data));
        ini.writeInteger(u"MainTimer", u"TimerInterval", 300);
        ini.save();
        ::kill(static_cast<pid_t>(server.processId()), SIGHUP);
        EXPECT_TRUE(waitFor([&] { return server.errors.contains(locale.texts.sent); })) << server.errors.toStdString();
        const QList<QVariantList> log = loggedAttempts(data);
        ASSERT_EQ(log.size(), 1);
        EXPECT_EQ(log[0][2].toString(), u"Poprawnie wysłano e-mail do: ann@example.com"_s);

        // The clients: the log in the reader's language (as stored in JSON), their own words in
        // English.
        const ProgramResult shown = runProgram(sendTool(), {u"log"_s}, env);
        EXPECT_EQ(shown.exitCode, 0) << shown.standardError.toStdString();
        EXPECT_TRUE(shown.standardOutput.contains(locale.texts.logged)) << shown.standardOutput.toStdString();
        EXPECT_TRUE(runProgram(sendTool(), {u"log"_s, u"--json"_s}, env)
                        .standardOutput.contains(u"\"Poprawnie wysłano e-mail do: ann@example.com\""_s));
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

// What the log stored of a failure reaches every reader in their own language, whatever the
// server's: the --wait lines, status, log and mailq of parcelwick-send and parcelwick-sendmail,
// while JSON and the log keep the stored text. The failure notice is written in the server's.
TEST_F(Languages, StoredFailureTextsAreShownInTheReadersLanguage)
{
    const QString data = dir.filePath(u"data"_s);
    ASSERT_TRUE(QDir().mkpath(data));
    configureTestAccount(data, u"127.0.0.1"_s, sink.serverPort());
    chooseChannels(data, mailSMTP, smsNONE);
    IniFile ini(settingsFilePath(data));
    ini.writeInteger(u"MainTimer", u"TimerInterval", 300);
    ini.writeInteger(u"MainTimer", u"HoldAfterPermanent", 1);
    ini.save();
    sink.refusedRecipients = {"<gone@example.com>"};
    const QProcessEnvironment english = environment(Locales[1], data);
    const QProcessEnvironment polish = environment(Locales[0], data);
    ServerRun server;
    ASSERT_TRUE(startParcelwick(server, english, bus)) << server.errors.toStdString();

    // Refused for good, so held after its first attempt: --wait ends there.
    const ProgramResult waited =
        runProgram(sendTool(), {u"mail"_s, u"gone@example.com"_s, u"S"_s, u"<p>x</p>"_s, u"--wait=60"_s}, polish);
    EXPECT_EQ(waited.exitCode, 8) << waited.standardError.toStdString();
    EXPECT_TRUE(waited.standardError.contains(u"attempt 1 failed: "_s + Polish.failed))
        << waited.standardError.toStdString();
    EXPECT_TRUE(waited.standardError.contains(u" is held: "_s + Polish.failed)) << waited.standardError.toStdString();
    const QString id = waited.standardOutput.trimmed();
    const QList<QVariantList> log = loggedAttempts(data);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0][2].toString().startsWith(Polish.failed)) << log[0][2].toString().toStdString();

    const struct {
        const QProcessEnvironment &env;
        const Texts &texts;
        const Texts &other;
    } readers[] = {{english, English, Polish}, {polish, Polish, English}};
    for (const auto &[env, texts, other] : readers) {
        const QString status = runProgram(sendTool(), {u"status"_s, id}, env).standardOutput;
        EXPECT_TRUE(status.contains(u"\nlast_error: "_s + texts.failed)) << status.toStdString();
        EXPECT_TRUE(status.contains(u"\nhold_reason: "_s + texts.failed)) << status.toStdString();
        EXPECT_FALSE(status.contains(other.failed)) << status.toStdString();
        const QString json = runProgram(sendTool(), {u"status"_s, id, u"--json"_s}, env).standardOutput;
        EXPECT_TRUE(json.contains(u"\"last_error\":\""_s + Polish.failed)) << json.toStdString();
        const QString shown = runProgram(sendTool(), {u"log"_s}, env).standardOutput;
        EXPECT_TRUE(shown.contains(u"\tERR\tmail\t"_s) && shown.contains(u'\t' + texts.failed)) << shown.toStdString();
        const QString queue = runProgram(sendmailTool(), {u"-bp"_s}, env).standardOutput;
        EXPECT_TRUE(queue.contains(u"\n(held: "_s + texts.failed)) << queue.toStdString();
    }

    // A message handed over whole tells its sender in the server's language (English here).
    const ProgramResult handed =
        runProgram(sendmailTool(), {u"-i"_s, u"-f"_s, u"robot@example.org"_s, u"gone@example.com"_s}, english,
                   "Subject: report\n\nbody\n");
    ASSERT_EQ(handed.exitCode, 0) << handed.standardError.toStdString();
    ASSERT_TRUE(waitFor([&] { return !sink.received.isEmpty(); }, 30000)) << server.errors.toStdString();
    const QByteArray notice = sink.received[0].data;
    EXPECT_TRUE(notice.contains("refused 1 times: E-mail sending failed: ERROR: ")) << notice.toStdString();
    EXPECT_FALSE(notice.contains("Niepowodzenie")) << notice.toStdString();
    // The sink answers in this process: the notice's send ends before the server is asked to.
    EXPECT_TRUE(waitFor([&] { return loggedAttempts(data).size() == 3; }, 30000)) << server.errors.toStdString();

    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(10000)) << server.errors.toStdString();
}
