/*
 * Runs the real program as a child process through an OAuth sign-in with a provider on loopback,
 * and checks its output, its exit code and the settings file it leaves. The fixture writes the
 * settings, gathers both output streams and hands out the printed address; a test then plays the
 * browser and waits for the exit code. The order matters: the visit needs the address from
 * start(), and the settings file is looked at after the process has ended. The last test goes on
 * from a finished sign-in to a server on a private bus and counts the provider's token requests.
 */
#include "automation/Identifiers.h"
#include "config/IniFile.h"
#include "config/MailConfig.h"

#include "support/AioSmtpServer.h"
#include "support/Files.h"
#include "support/OAuthProvider.h"
#include "support/PrivateBus.h"
#include "support/ProgramRun.h"
#include "support/Wait.h"

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <gtest/gtest.h>

using namespace parcelwick::automation;
using namespace parcelwick::config;
using namespace parcelwick::core;

using namespace Qt::StringLiterals;

namespace {
// Bytes rather than a QString, because it is joined into the settings file and searched for in
// that file's raw content.
const QByteArray ClientSecret = "cs-Oglzft-4mC4wU4bT0iL3hA1sD3nJ0";
} // namespace

// parcelwick /oauth2login on a machine without a window: the settings typed into parcelwick.ini
// by hand, a provider on loopback (plain http: this child process cannot trust a certificate
// made by the test), the browser stood in by the test.
class OAuthLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() skips the test body, while TearDown() still runs.
        ASSERT_TRUE(dir.isValid());
        provider.clientSecret = QString::fromLatin1(ClientSecret);
        ASSERT_TRUE(writeFile(ini, "[SMTP]\nSMTPUser=jan@example.com\nOAuth2Provider=custom\nOAuth2ClientId=" +
                                       provider.clientId.toUtf8() + "\nOAuth2ClientSecret=" + ClientSecret +
                                       "\nOAuth2AuthURL=" + provider.authorizeUrl().toUtf8() +
                                       "\nOAuth2TokenURL=" + provider.tokenUrl().toUtf8() + "\n"));
        env = QProcessEnvironment::systemEnvironment();
        env.insert(u"PARCELWICK_HOME"_s, dir.path());
        env.insert(u"PARCELWICK_HEADLESS"_s, u"1"_s);
        login.setProcessEnvironment(env);
        // A chunk may end in the middle of a line, so both handlers append and the tests search
        // the gathered text, not the latest chunk.
        QObject::connect(&login, &QProcess::readyReadStandardOutput,
                         [this] { out += QString::fromUtf8(login.readAllStandardOutput()); });
        QObject::connect(&login, &QProcess::readyReadStandardError,
                         [this] { err += QString::fromUtf8(login.readAllStandardError()); });
    }
    // An assertion may leave a test while the child still waits for its answer. It is killed and
    // reaped here, before dir removes the folder it works in.
    void TearDown() override
    {
        if (login.state() != QProcess::NotRunning) {
            login.kill();
            login.waitForFinished();
        }
    }

    // Starts the sign-in and returns the address it prints.
    QUrl start()
    {
        login.start(parcelwickBinary(), {u"/oauth2login"_s});
        // With the multiline option ^ and $ match at line ends, so the address may stand among
        // other output but must fill a line of its own.
        static const QRegularExpression address(u"^(http://127\\.0\\.0\\.1:\\d+/authorize\\?\\S+)$"_s,
                                                QRegularExpression::MultilineOption);
        QRegularExpressionMatch found;
        // Also ends when the process does, so a program that fails early does not use up the
        // time-out.
        waitFor([&] {
            found = address.match(out);
            return found.hasMatch() || login.state() == QProcess::NotRunning;
        });
        // Without a match captured(1) is empty and the QUrl invalid, which is why callers assert
        // isValid() before the visit.
        return QUrl(found.captured(1), QUrl::StrictMode);
    }
    // QProcess has a meaningful exit code only after the process has finished, hence the wait.
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    int exitCode()
    {
        EXPECT_TRUE(waitFor([this] { return login.state() == QProcess::NotRunning; })) << err.toStdString();
        return login.exitCode();
    }
    // Sees what out and err hold at the time of the call, so it belongs after exitCode().
    void expectNoSecretPrinted() const
    {
        for (const QString &text : {out, err}) {
            EXPECT_FALSE(text.contains(QString::fromLatin1(ClientSecret)));
            EXPECT_FALSE(text.contains(provider.refreshToken));
            EXPECT_FALSE(text.contains(u"at-Token"_s));
        }
    }

    QTemporaryDir dir;
    // Initialised from dir, so it must stay declared after it.
    const QString ini = dir.filePath(u"parcelwick.ini"_s);
    OAuthProvider provider{false};
    QProcessEnvironment env;
    QProcess login;
    // Grows over successive runs of login until a test clears it, as err does.
    QString out;
    QString err;
};

// Both rounds share one settings file. The second starts from what the first wrote, so there the
// program has to sign in with a client secret it has itself stored protected.
TEST_F(OAuthLogin, TheAnswerComesToLoopbackOrIsPastedAndTheRefreshTokenIsStoredProtected)
{
    for (const bool pasted : {false, true}) {
        SCOPED_TRACE(pasted ? "pasted" : "loopback");
        // Left uncleared, the text of the first round would satisfy start() at once with the old
        // address, and the check for the success message as well.
        out.clear();
        err.clear();
        const QUrl address = start();
        ASSERT_TRUE(address.isValid()) << out.toStdString() << err.toStdString();
        const BrowserVisit visit = visitInBrowser(address, !pasted);
        // The first line written is wrong on purpose: it must be answered with a message and not
        // end the sign-in, which the second line then completes.
        if (pasted) {
            // A browser on another machine: the user copies the address it could not open.
            login.write("not it\n" + visit.location.toEncoded() + "\n");
        } else {
            EXPECT_EQ(visit.redirectStatus, 200) << visit.error.toStdString();
        }
        ASSERT_EQ(exitCode(), 0) << err.toStdString();
        EXPECT_TRUE(err.contains(u"signed in; the refresh token is stored protected"_s)) << err.toStdString();
        if (pasted) {
            EXPECT_TRUE(err.contains(u"neither an address nor a code"_s)) << err.toStdString();
        }
        expectNoSecretPrinted();

        // Neither secret stands in the file in clear; both read back as they were.
        const QByteArray file = readFile(ini);
        EXPECT_FALSE(file.contains(provider.refreshToken.toUtf8()));
        EXPECT_FALSE(file.contains(ClientSecret));
        // The secrets' absence alone would also hold for a file that lost them, so the key must be
        // present and the values must read back.
        EXPECT_TRUE(file.contains("OAuth2RefreshToken="));
        const TMailConfig config(ini);
        EXPECT_EQ(config.OAuth2RefreshToken(), provider.refreshToken);
        EXPECT_EQ(config.OAuth2ClientSecret(), QString::fromLatin1(ClientSecret));
        EXPECT_EQ(config.OAuth2ClientId(), provider.clientId);
    }
}

TEST_F(OAuthLogin, ARefusalOrMissingSettingsEndWithCodeOneAndStoreNothing)
{
    provider.deny = true;
    const QUrl address = start();
    ASSERT_TRUE(address.isValid()) << err.toStdString();
    visitInBrowser(address);
    EXPECT_EQ(exitCode(), 1);
    EXPECT_TRUE(err.contains(u"access_denied"_s)) << err.toStdString();
    // Searched without the equals sign, so that not even an empty entry passes.
    EXPECT_FALSE(readFile(ini).contains("OAuth2RefreshToken"));

    // Replaces the whole file, which leaves a user but no provider. This run should print no
    // address, so it goes through runProgram() with the same env instead of start().
    ASSERT_TRUE(writeFile(ini, "[SMTP]\nSMTPUser=jan@example.com\n"));
    const ProgramResult unset = runProgram(parcelwickBinary(), {u"/oauth2login"_s}, env);
    EXPECT_EQ(unset.exitCode, 1);
    EXPECT_TRUE(unset.standardError.contains(u"no OAuth2Provider is set"_s)) << unset.standardError.toStdString();
    expectNoSecretPrinted();
}

// Signed in, Parcelwick sends through a real SMTP server with the token: the first send fetches
// an access token by the refresh grant, the second uses the one kept; the password mechanisms
// the server also offers are left alone.
TEST_F(OAuthLogin, SignedInItSendsWithTheTokenThroughARealServer)
{
    const QUrl address = start();
    ASSERT_TRUE(address.isValid()) << err.toStdString();
    visitInBrowser(address);
    ASSERT_EQ(exitCode(), 0) << err.toStdString();

    TestCertificates certificates{u"localhost"_s};
    ASSERT_TRUE(certificates.isValid()) << certificates.error().toStdString();
    const QString eml = dir.filePath(u"out.eml"_s);
    AioSmtpServer smtp(certificates, u"oauth"_s, eml);
    ASSERT_TRUE(smtp.port) << smtp.errors().toStdString();
    {
        // Edits the file the sign-in left, and has to save before the server is started on it.
        IniFile file(ini);
        file.writeString(u"MAILCONF", u"MailChannel", u"1"_s);
        file.writeString(u"SMTP", u"ServerName", u"127.0.0.1"_s);
        file.writeString(u"SMTP", u"ServerPort", QString::number(smtp.port));
        // The token goes only over verified TLS: the certificate (of an unknown authority, for
        // another name) is trusted by its pinned fingerprint, as openssl prints it.
        file.writeString(u"SMTP", u"TLSFingerprint", u"sha256 Fingerprint="_s + certificates.serverFingerprint());
        file.writeString(u"SMTP", u"PersonalEmail", u"jan@example.com"_s);
        file.writeString(u"MainTimer", u"TimerInterval", u"300"_s);
        file.save();
    }

    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    // Built from the bus's environment, not from env, so that the server and parcelwick-send,
    // which gets the same one, meet on the private bus.
    QProcessEnvironment serverEnv = bus.environment();
    serverEnv.insert(u"PARCELWICK_HOME"_s, dir.path());
    serverEnv.insert(u"PARCELWICK_HEADLESS"_s, u"1"_s);
    QProcess server;
    QString serverErr;
    server.setProcessEnvironment(serverEnv);
    QObject::connect(&server, &QProcess::readyReadStandardError,
                     [&] { serverErr += QString::fromUtf8(server.readAllStandardError()); });
    server.start(parcelwickBinary(), {});
    QDBusConnection watch = bus.connect(u"watch"_s);
    ASSERT_TRUE(waitFor([&] {
        return watch.interface()->isServiceRegistered(Automation::ServiceName).value() ||
               server.state() == QProcess::NotRunning;
    }));
    const auto send = [&](const QString &subject) {
        return runProgram(programPath(u"parcelwick-send"_s),
                          {u"mail"_s, u"ann@example.com"_s, subject, u"<p>Hello</p>"_s}, serverEnv);
    };
    // The second message is queued only after the first has arrived, so the access token fetched
    // for the first can already be reused.
    for (const QString &subject : {u"First"_s, u"Second"_s}) {
        const ProgramResult queued = send(subject);
        ASSERT_EQ(queued.exitCode, 0) << queued.standardError.toStdString() << serverErr.toStdString();
        const QByteArray header = "Subject: " + subject.toUtf8();
        ASSERT_TRUE(waitFor([&] { return readFile(eml).contains(header); }))
            << serverErr.toStdString() << smtp.errors().toStdString();
    }
    EXPECT_TRUE(waitFor([&] { return serverErr.count(u" OK: Poprawnie wysłano"_s) == 2; })) << serverErr.toStdString();

    // One code exchange at the sign-in, one refresh grant for both sends.
    ASSERT_EQ(provider.tokenForms.size(), 2);
    // The size check above keeps at(1) in range; a third form would mean that the second send had
    // fetched a token again.
    EXPECT_EQ(provider.tokenForms.at(1).value(u"grant_type"_s), u"refresh_token"_s);
    EXPECT_EQ(provider.tokenForms.at(1).value(u"refresh_token"_s), provider.refreshToken);
    EXPECT_EQ(readFile(eml + u".auth"_s), "OAUTHBEARER\nOAUTHBEARER\n");
    for (const QString &text : {serverErr, out, err}) {
        EXPECT_FALSE(text.contains(provider.refreshToken));
        EXPECT_FALSE(text.contains(u"at-Token"_s));
        EXPECT_FALSE(text.contains(QString::fromLatin1(ClientSecret)));
    }

    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    // TearDown() knows only login, so this server is ended here, and must end by itself on the
    // signal.
    EXPECT_TRUE(server.waitForFinished(ProcessWaitMs));
}
