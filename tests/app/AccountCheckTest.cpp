/*
 * Each test writes accounts into the settings file of a data folder of its own, then runs the
 * built program with /test and judges it by its exit code and output. Servers start before the
 * settings are written, because their port goes into the account. The exit code of /test tells
 * where the check ended: 1 at the settings, 2 for an account name that does not exist, 3 at
 * connect, 4 at STARTTLS, 5 at the certificate, 7 at the login. The last test also needs a running
 * instance on a private bus, since there a message is really delivered.
 */
#include "automation/Identifiers.h"
#include "config/IniFile.h"
#include "config/MailConfig.h"
#include "config/PasswordProtection.h"
#include "config/PromoSMSConfig.h"
#include "config/SerwerSMSConfig.h"

#include "support/AioSmtpServer.h"
#include "support/Files.h"
#include "support/HttpTestServer.h"
#include "support/PrivateBus.h"
#include "support/ProgramRun.h"
#include "support/ServerRun.h"
#include "support/TestAccount.h"
#include "support/TestCertificates.h"
#include "support/Wait.h"

#include <QDBusConnectionInterface>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <gtest/gtest.h>

using namespace parcelwick::automation;
using namespace parcelwick::config;
using namespace parcelwick::core;

using namespace Qt::StringLiterals;

// parcelwick /test: the account of the data folder checked as a delivery would use it, against
// aiosmtpd with certificates made now, and against gateway stand-ins on loopback.
class AccountCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no server is started with
        // certificates that could not be made.
        ASSERT_TRUE(certificates.isValid()) << certificates.error().toStdString();
        env = QProcessEnvironment::systemEnvironment();
        // This variable comes before the executable's own folder when the data folder is chosen,
        // so the program reads the settings written here and not any beside its binary.
        env.insert(u"PARCELWICK_HOME"_s, dir.path());
        env.insert(u"PARCELWICK_HEADLESS"_s, u"1"_s);
    }

    // The account of the SMTP test server: user/secret over STARTTLS to localhost, its authority
    // trusted through CAFile when trustAuthority.
    void configureSmtp(quint16 port, bool trustAuthority = true)
    {
        configureTestAccount(dir.path(), u"localhost"_s, port, false,
                             trustAuthority ? certificates.caFile() : QString());
        // Set after the helper has written the account, so the login needs a protected connection
        // whatever the helper stored.
        edit([](TMailConfig &mail) { mail.setInsecureLogin(false); });
    }
    // Loads the [SMTP] account, lets change alter it and saves it at once, so the next program
    // started sees the result. Edits add up: setSMTPPass after configureSmtp keeps the host and
    // port.
    void edit(const std::function<void(TMailConfig &)> &change)
    {
        TMailConfig mail(settingsFilePath(dir.path()));
        change(mail);
        mail.Save();
    }
    // Passes env as it stands at the call, so a test that replaces env also moves the program
    // started here, for example onto a private bus.
    ProgramResult check(const QStringList &arguments)
    {
        return runProgram(parcelwickBinary(), QStringList{u"/test"_s} + arguments, env, {}, 120000);
    }

    QTemporaryDir dir;
    // The name has to equal the SMTPHost of the accounts: the certificate is verified against the
    // host connected to.
    TestCertificates certificates{u"localhost"_s};
    QProcessEnvironment env;
};

namespace {
// Both streams joined, for failure messages and for the searches that must find no password on
// either of them.
std::string shown(const ProgramResult &run)
{
    return QString(run.standardOutput + run.standardError).toStdString();
}

// The report's lines with this label ("  login       ...").
QStringList linesOf(const ProgramResult &run, const QString &label)
{
    QStringList found;
    // The label is padded to 12 characters and followed by a space, so "HTTP" matches two spaces,
    // HTTP and nine spaces. The padding also keeps a label from matching a longer one that begins
    // with it.
    for (const QString &line : run.standardOutput.split(u'\n'))
        if (line.startsWith(u"  "_s + label.leftJustified(12) + u' '))
            found << line;
    return found;
}
} // namespace

TEST_F(AccountCheck, SmtpStepsAndTheExitCodeOfTheStepThatFailed)
{
    const struct {
        QString name;
        QString mode; // of the SMTP test server
        std::function<void(TMailConfig &)> change;
        int exitCode;
        QString said; // in the output
    } cases[] = {
        {u"a working account"_s, u"starttls"_s, [](TMailConfig &) {}, 0, u"OK: everything a delivery needs worked"_s},
        {u"a wrong password"_s, u"starttls"_s, [](TMailConfig &m) { m.setSMTPPass(u"wrong"_s); }, 7,
         u"FAILED at login: 535"_s},
        // A password and a server without STARTTLS: the check ends before any AUTH, saying why.
        {u"no STARTTLS"_s, u"relay"_s, [](TMailConfig &) {}, 4, u"does not offer STARTTLS"_s},
        {u"no server"_s, u"starttls"_s, [](TMailConfig &m) { m.setSMTPHost({}); }, 1,
         u"FAILED at the settings: No SMTP server is configured"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        AioSmtpServer server(certificates, c.mode, dir.filePath(u"out.eml"_s));
        ASSERT_NE(server.port, 0) << server.errors().toStdString();
        // Written anew for each case, as each server has its own port. The case's change has to
        // follow, or this would overwrite it.
        configureSmtp(server.port);
        edit(c.change);
        const ProgramResult run = check({u"smtp"_s});
        EXPECT_EQ(run.exitCode, c.exitCode) << shown(run);
        EXPECT_TRUE(run.standardOutput.contains(c.said)) << shown(run);
        EXPECT_FALSE(shown(run).find("secret") != std::string::npos) << shown(run);
        EXPECT_FALSE(QFile::exists(dir.filePath(u"out.eml"_s))); // nothing is ever sent
        if (c.exitCode == 0) {
            // What the server offers, before and after STARTTLS, the certificate verified, the login.
            const QStringList ehlo = linesOf(run, u"EHLO"_s);
            // A client has to greet again after STARTTLS, since what was offered before encryption
            // no longer counts; hence two lines. The size is asserted because the indexes below
            // would otherwise run past the list.
            ASSERT_EQ(ehlo.size(), 2) << shown(run);
            EXPECT_TRUE(ehlo[0].contains(u"STARTTLS"_s)) << shown(run);
            EXPECT_TRUE(ehlo[1].contains(u"AUTH"_s)) << shown(run);
            EXPECT_TRUE(run.standardOutput.contains(u"verified for localhost"_s)) << shown(run);
            EXPECT_TRUE(linesOf(run, u"login"_s).join(u'\n').contains(u"accepted (PLAIN): 235"_s)) << shown(run);
            EXPECT_EQ(linesOf(run, u"QUIT"_s).size(), 1) << shown(run);
        }
        if (c.mode == u"relay") {
            EXPECT_TRUE(linesOf(run, u"login"_s).isEmpty()) << shown(run);
        }
    }
}

// A certificate of nobody the system trusts: the check names it and the line that pins it;
// with that line the same server is accepted.
TEST_F(AccountCheck, AnUntrustedCertificateIsShownWithTheLineThatTrustsIt)
{
    AioSmtpServer server(certificates, u"starttls"_s, dir.filePath(u"out.eml"_s));
    ASSERT_NE(server.port, 0) << server.errors().toStdString();
    // Without a CAFile only the system's authorities count, and the test's own authority is not
    // among them.
    configureSmtp(server.port, false);

    const ProgramResult untrusted = check({u"smtp"_s});
    EXPECT_EQ(untrusted.exitCode, 5) << shown(untrusted);
    const QString fingerprint = certificates.serverFingerprint();
    EXPECT_TRUE(untrusted.standardOutput.contains(u"FAILED at certificate"_s)) << shown(untrusted);
    // The line breaks on both sides make sure that the setting stands alone on its line, ready to
    // be copied into the settings file.
    EXPECT_TRUE(untrusted.standardOutput.contains(u"\n  TLSFingerprint="_s + fingerprint + u'\n')) << shown(untrusted);
    EXPECT_TRUE(linesOf(untrusted, u"login"_s).isEmpty()) << shown(untrusted);

    // CAFile is still empty, so the acceptance below comes from the fingerprint and not from a
    // known authority.
    edit([&](TMailConfig &mail) { mail.setTLSFingerprint(fingerprint); });
    const ProgramResult pinned = check({u"smtp"_s});
    EXPECT_EQ(pinned.exitCode, 0) << shown(pinned);
    EXPECT_TRUE(pinned.standardOutput.contains(u"accepted: it matches TLSFingerprint"_s)) << shown(pinned);
}

// The gateway's form goes with the login but no number and no text.
TEST_F(AccountCheck, GatewaysReachedAndAnsweringOrDown)
{
    quint16 closedPort = 0;
    {
        // Listening without a port number gets a free one from the system. The probe closes at the
        // end of the block, and connections to that port are then refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    const QString down = u"http://127.0.0.1:%1/sms"_s.arg(closedPort);
    const struct {
        QString account;
        QByteArray answer; // empty: the address is down
        int exitCode;
        QString said;
    } cases[] = {
        {u"promosms"_s, R"({"response":{"status":100}})", 0, u"accepted: the gateway answered the empty request"_s},
        {u"promosms"_s, R"({"response":{"status":400}})", 7, u"FAILED at login: The gateway refused the login"_s},
        {u"serwersms"_s, R"({"success":false,"error":{"message":"No phone"}})", 0, u"not confirmed"_s},
        {u"promosms"_s, {}, 3, u"FAILED at connect"_s},
        {u"serwersms"_s, {}, 3, u"FAILED at connect"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.account.toStdString() + ' ' + c.answer.toStdString());
        HttpTestServer gateway;
        gateway.setAnswer(HttpTestServer::json(c.answer));
        const QString url = c.answer.isEmpty() ? down : gateway.url(u"/sms"_s);
        {
            // Both gateways get the same address and login in every case; the account named to
            // /test decides which one is asked.
            TPromoSMSConfig promo(settingsFilePath(dir.path()));
            promo.setRESTServer(url);
            promo.setUserName(u"account"_s);
            promo.setPassword(u"gateway-secret"_s);
            promo.Save();
            TSerwerSMSConfig serwer(settingsFilePath(dir.path()));
            serwer.setRESTServer(url);
            serwer.setLogin(u"account"_s);
            serwer.setPassword(u"gateway-secret"_s);
            serwer.Save();
        }
        const ProgramResult run = check({c.account});
        EXPECT_EQ(run.exitCode, c.exitCode) << shown(run);
        EXPECT_TRUE(run.standardOutput.contains(c.said)) << shown(run);
        EXPECT_FALSE(shown(run).find("gateway-secret") != std::string::npos) << shown(run);
        if (c.answer.isEmpty())
            continue;
        // The HTTP status is 200 even where the login is refused: the 400 that leads to exit code
        // 7 stands inside the JSON body.
        EXPECT_EQ(linesOf(run, u"HTTP"_s), QStringList{u"  HTTP         200 OK"_s}) << shown(run);
        ASSERT_EQ(gateway.requests.size(), 1);
        const QByteArray &body = gateway.requests[0].body;
        // An ampersand right after the equals sign shows an empty value: "text=&" does not match
        // "text=Hi&". The number's field is called recipients in one form and phone in the other.
        EXPECT_TRUE(body.contains("text=&") && (body.contains("&recipients=&") || body.contains("&phone=&")))
            << body.toStdString();
    }
}

TEST_F(AccountCheck, ANamedAccountThatDoesNotExistIsAUsageError)
{
    const ProgramResult run = check({u"smtp:office"_s});
    EXPECT_EQ(run.exitCode, 2) << shown(run);
    EXPECT_TRUE(run.standardError.contains(u"no SMTP account named 'office'"_s)) << shown(run);
}

// A named account is checked with its own section's settings; /setpassword smtp:NAME stores its
// password protected in that section, and refuses a name the file does not hold.
TEST_F(AccountCheck, ANamedAccountIsCheckedAndGetsItsPasswordWithItsOwnSettings)
{
    AioSmtpServer server(certificates, u"starttls"_s, dir.filePath(u"out.eml"_s));
    ASSERT_NE(server.port, 0) << server.errors().toStdString();
    configureSmtp(server.port);
    edit([](TMailConfig &mail) { mail.setSMTPPass(u"wrong"_s); }); // [SMTP] would fail at the login
    {
        // The section is saved without a password, so the login further down can succeed only with
        // the one that /setpassword stores.
        TMailConfig office(settingsFilePath(dir.path()), u"office"_s);
        office.setSMTPHost(u"localhost"_s);
        office.setSMTPPort(server.port);
        office.setCAFile(certificates.caFile());
        office.setSMTPUser(u"user"_s);
        office.Save();
    }
    // The password comes on standard input, ended by the line break. OFFICE here and Office below
    // both have to find the section office, as case does not count in account names.
    const ProgramResult stored = runProgram(parcelwickBinary(), {u"/setpassword"_s, u"smtp:OFFICE"_s}, env, "secret\n");
    EXPECT_EQ(stored.exitCode, 0) << shown(stored);
    const QString value = IniFile(settingsFilePath(dir.path())).value(u"SMTP:office", u"SMTPPass").value_or(QString());
    EXPECT_TRUE(isProtectedForm(value)) << value.toStdString();

    const ProgramResult run = check({u"smtp:Office"_s});
    // Success also shows that a second process can turn the protected form back into the password
    // the server expects.
    EXPECT_EQ(run.exitCode, 0) << shown(run);
    EXPECT_TRUE(run.standardOutput.contains(u"Checking [SMTP:office]"_s)) << shown(run);
    EXPECT_EQ(check({u"smtp"_s}).exitCode, 7); // [SMTP] keeps its own (wrong) password

    const ProgramResult unknown = runProgram(parcelwickBinary(), {u"/setpassword"_s, u"smtp:home"_s}, env, "x\n");
    EXPECT_EQ(unknown.exitCode, 1) << shown(unknown);
    EXPECT_TRUE(unknown.standardError.contains(u"no SMTP account named 'home'"_s)) << shown(unknown);
    // A refused name must leave no section behind that holds nothing but a password.
    EXPECT_FALSE(IniFile(settingsFilePath(dir.path())).value(u"SMTP:home", u"SMTPPass").has_value());
}

// --send: after the check the test message goes through the running Parcelwick's queue, and the
// command ends when it has been delivered.
TEST_F(AccountCheck, SendDeliversOneMessageThroughTheRunningParcelwick)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    // This replaces the environment made in SetUp, so its two variables are set again. The running
    // program and check() both get env and thus meet on the same bus.
    env = bus.environment();
    env.insert(u"PARCELWICK_HOME"_s, dir.path());
    env.insert(u"PARCELWICK_HEADLESS"_s, u"1"_s);
    const QString out = dir.filePath(u"out.eml"_s);
    AioSmtpServer smtp(certificates, u"starttls"_s, out);
    ASSERT_NE(smtp.port, 0) << smtp.errors().toStdString();
    configureSmtp(smtp.port);
    chooseChannels(dir.path(), mailSMTP, smsNONE);
    {
        IniFile ini(settingsFilePath(dir.path()));
        ini.writeInteger(u"MainTimer", u"TimerInterval", 300);
        ini.save();
    }
    ServerRun parcelwick;
    parcelwick.setProcessEnvironment(env);
    parcelwick.start(parcelwickBinary(), {});
    QDBusConnection watch = bus.connect(u"watch"_s);
    // The service name on the bus shows that the program can be reached; --send before that would
    // find nobody to take the message.
    ASSERT_TRUE(waitFor([&] { return watch.interface()->isServiceRegistered(Automation::ServiceName).value(); }))
        << parcelwick.errors.toStdString();

    const ProgramResult run = check({u"smtp"_s, u"--send"_s, u"ann@example.com"_s, u"--wait=60"_s});
    EXPECT_EQ(run.exitCode, 0) << shown(run) << parcelwick.errors.toStdString();
    EXPECT_TRUE(run.standardOutput.contains(u"OK: the test message was delivered"_s)) << shown(run);
    // The envelope as the server received it: the sender on the first line, then the address given
    // to --send.
    EXPECT_EQ(readFile(out + u".envelope"_s), "sender@example.com\nann@example.com");

    ::kill(static_cast<pid_t>(parcelwick.processId()), SIGTERM);
    // The program has to be gone before the bus, the SMTP server and the data folder are torn
    // down.
    EXPECT_TRUE(parcelwick.waitForFinished(ProcessWaitMs));
}
