/*
 * Runs whole deliveries through deliverMail() against a ScriptedSmtpServer and checks what went
 * over the line. A test lists Steps, each the start of an expected command and the reply to it;
 * the server plays them in order and keeps the commands, the message and any mismatch for the
 * checks afterwards. The helpers build a message and an account, run one delivery and turn a
 * thrown ChannelError into a return value. Covered are the choice of login, the TLS rules for
 * secrets, EHLO names, addresses outside ASCII, declared size and encoding, and progress between
 * transactions. Two tests call the SmtpWire functions directly, without a server.
 */
#include "smtp/SmtpSession.h"
#include "channels/ChannelError.h"
#include "mime/AddressList.h"
#include "mime/MimeMessage.h"
#include "mime/RawMessage.h"
#include "smtp/SmtpWire.h"

#include "support/Files.h"
#include "support/ScriptedSmtpServer.h"
#include "support/TestCertificates.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parcelwick::channels;
using namespace parcelwick::mime;
using namespace parcelwick::smtp;

using namespace Qt::StringLiterals;
using Step = ScriptedSmtpServer::Step;

namespace {
// Offers neither STARTTLS, SIZE nor SMTPUTF8, so sessions that use it stay in plain text and
// declare no size; tests of those extensions bring their own answer.
const QByteArray Ehlo = "250-test.example\r\n250-AUTH PLAIN LOGIN CRAM-MD5\r\n250 8BITMIME\r\n";

// The steps of one accepted message, from MAIL FROM to QUIT: transaction(3) gives seven, one for
// each recipient and four around them. Greeting, EHLO and login are left to the caller, since they
// differ from test to test.
QList<Step> transaction(int recipients)
{
    QList<Step> steps{{"MAIL FROM:<sender@example.com>", "250 ok\r\n"}};
    for (int i = 0; i < recipients; ++i)
        steps << Step{"RCPT TO:", "250 ok\r\n"};
    steps << Step{"DATA", "354 go on\r\n"} << Step{".", "250 queued\r\n"} << Step{"QUIT", "221 bye\r\n"};
    return steps;
}

MimeMessage message(const QString &adresat, const QStringList &attachments = {})
{
    MailContent content;
    content.from = AddressList::parseSender(u"Sender"_s, u"sender@example.com"_s);
    content.to = AddressList::parse(adresat);
    content.subject = u"Subject"_s;
    content.html = u"<p>Hello</p>"_s;
    content.attachments = attachments;
    return MimeMessage(content);
}

// The dialogue tests talk plain text to the scripted server, so the account may log in without
// TLS; the TLS rules have tests of their own below.
SmtpAccount account(const ScriptedSmtpServer &server, const QString &user = u"user"_s)
{
    // The EHLO name is set to "client.example" so that the command does not depend on the machine
    // the test runs on; the test of the machine's own name clears it again.
    SmtpAccount account{u"127.0.0.1"_s, server.serverPort(), user, u"secret"_s, false, u"client.example"_s};
    account.insecureLogin = true;
    return account;
}

// Runs one delivery; returns the error, nullopt on success.
std::optional<ChannelError> attempt(MimeMessage mail, const SmtpAccount &settings, const SmtpTls &tls = {})
{
    // Half a second for each reply keeps the test with a silent server short, while five seconds
    // are allowed for the other limit.
    SmtpConnection line({5000, 500});
    line.setTls(tls);
    try {
        deliverMail(line, settings, mail);
        return std::nullopt;
    } catch (const ChannelError &e) {
        return e;
    }
}

// The error text, empty on success.
QString deliver(MimeMessage mail, const SmtpAccount &settings)
{
    const auto error = attempt(std::move(mail), settings);
    return error ? error->text() : QString();
}

// Runs one delivery of payload, which stays the caller's; returns the error, nullopt on success.
std::optional<ChannelError> send(SmtpPayload &payload, const SmtpAccount &settings,
                                 QList<RecipientOutcome> *recipients = nullptr)
{
    // The payload is taken by reference, so a test can send the same message twice and compare the
    // two attempts, as the size test does. With a recipients list the outcome for each address is
    // available as well as the error.
    SmtpConnection line({5000, 500});
    try {
        deliverMail(line, settings, payload, recipients);
        return std::nullopt;
    } catch (const ChannelError &e) {
        return e;
    }
}

bool sentCommand(const ScriptedSmtpServer &server, const QByteArray &prefix)
{
    return std::any_of(server.commands.begin(), server.commands.end(),
                       [&prefix](const QByteArray &c) { return c.startsWith(prefix); });
}

// Counts logins started, not lines sent: the user name and password that follow AUTH LOGIN are
// lines of their own without the word, so such a dialogue counts as one.
int authCommands(const ScriptedSmtpServer &server)
{
    return int(std::count_if(server.commands.begin(), server.commands.end(),
                             [](const QByteArray &c) { return c.startsWith("AUTH"); }));
}
} // namespace

TEST(SmtpSession, PlainFromAListOfThreeRecipientsWithMixedSeparators)
{
    ScriptedSmtpServer server(
        "220 ready\r\n", QList<Step>{{"EHLO client.example", Ehlo}, {"AUTH PLAIN ", "235 ok\r\n"}} + transaction(3));
    const QString error = deliver(message(u"a@example.com, Bob <b@example.com>; c@example.com"_s), account(server));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
    // The length is given because the data starts with a NUL and has another inside: 1 + 4 + 1 + 6
    // = 12 bytes for an empty identity, "user" and "secret". Without it the array would be empty.
    EXPECT_TRUE(server.commands.contains("AUTH PLAIN " + QByteArray("\0user\0secret", 12).toBase64()));
    const QList<QByteArray> rcpts = {"RCPT TO:<a@example.com>", "RCPT TO:<b@example.com>", "RCPT TO:<c@example.com>"};
    // EHLO, AUTH and MAIL FROM take places 0 to 2, so the recipients start at 3. They keep the
    // order of the list, and the name "Bob" is not part of the command.
    EXPECT_EQ(server.commands.mid(3, 3), rcpts);
    EXPECT_TRUE(server.messageEnded);
    EXPECT_TRUE(server.message.contains("Subject: Subject\r\n"));
}

TEST(SmtpSession, AuthenticationChoicesAndFailures)
{
    // The code of a failed AUTH decides what follows. 504 says the mechanism is not supported, so
    // the next one is tried and two AUTH commands are counted. 535 and 538 would meet any other
    // mechanism too, so the attempt ends after one. Without a user name, a server that offers no
    // AUTH gets the mail with no login, but one that does offer it is not passed over: the attempt
    // fails before any AUTH is sent.
    const struct {
        const char *what;
        QByteArray ehlo;
        QList<Step> auth;
        QString user;
        QString error; // empty: delivered
        int auths;     // AUTH commands sent
    } cases[] = {
        {"LOGIN from AUTH=",
         "250-test\r\n250 AUTH=LOGIN\r\n",
         {{"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"}, {"dXNlcg==", "334 UGFzc3dvcmQ6\r\n"}, {"c2VjcmV0", "235 ok\r\n"}},
         u"user"_s,
         {},
         1},
        {"PLAIN not supported after all, LOGIN accepted",
         Ehlo,
         {{"AUTH PLAIN", "504 5.5.4 unrecognized authentication type\r\n"},
          {"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"},
          {"dXNlcg==", "334 UGFzc3dvcmQ6\r\n"},
          {"c2VjcmV0", "235 ok\r\n"}},
         u"user"_s,
         {},
         2},
        // A wrong password costs one failed login, not one per mechanism offered.
        {"credentials refused: no other mechanism tried",
         "250-test\r\n250 AUTH PLAIN LOGIN CRAM-MD5\r\n",
         {{"AUTH PLAIN", "535 5.7.8 first\r\n"}},
         u"user"_s,
         u"535 5.7.8 first"_s,
         1},
        {"encryption required first: no other mechanism tried",
         "250-test\r\n250 AUTH PLAIN LOGIN\r\n",
         {{"AUTH PLAIN", "538 5.7.11 encryption required\r\n"}},
         u"user"_s,
         u"538"_s,
         1},
        // A relay without login takes the mail from an account without a user name.
        {"no AUTH line, empty user", "250 test\r\n", {}, QString(), {}, 0},
        {"no AUTH line, user set", "250 test\r\n", {}, u"user"_s, u"offers no login"_s, 0},
        {"AUTH of none of ours, empty user",
         "250-test\r\n250 AUTH GSSAPI\r\n",
         {},
         QString(),
         u"does not support AUTH"_s,
         0},
        {"only PLAIN with an empty user", "250-test\r\n250 AUTH PLAIN\r\n", {}, QString(), u"not ready"_s, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QList<Step> steps{{"EHLO", c.ehlo}};
        steps += c.auth;
        // The mail steps are added only where delivery is expected. In the other cases the script
        // ends with the login, so a client that went on to MAIL FROM would be asking for replies
        // that are not there.
        if (c.error.isEmpty())
            steps += transaction(1);
        ScriptedSmtpServer server("220 ready\r\n", steps);
        const QString error = deliver(message(u"a@example.com"_s), account(server, c.user));
        if (c.error.isEmpty())
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        else
            EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
        EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
        // Counting the commands catches what the error text cannot show: a second login attempt
        // with a password that was already refused.
        EXPECT_EQ(authCommands(server), c.auths);
    }
}

TEST(SmtpSession, UnreadableAttachmentAbandonsTheMessageWithoutTheFinalDot)
{
    QTemporaryDir dir;
    ScriptedSmtpServer server("220 ready\r\n",
                              QList<Step>{{"EHLO", Ehlo}, {"AUTH PLAIN", "235 ok\r\n"}} + transaction(1));
    // The file is never created, so the failure comes while the message is being built for
    // sending, after the server has been told to expect it.
    const QString error = deliver(message(u"a@example.com"_s, {dir.filePath(u"missing.pdf"_s)}), account(server));
    EXPECT_TRUE(error.contains(u"missing.pdf"_s)) << error.toStdString();
    EXPECT_FALSE(server.messageEnded);
    // Between DATA and the lone dot everything sent is message text, so a QUIT would become part
    // of the mail, and a dot would make the server queue half a message. The line is dropped
    // instead.
    EXPECT_FALSE(server.commands.contains("QUIT"));
}

TEST(SmtpSession, RefusedRecipientAndSilentServerFail)
{
    {
        ScriptedSmtpServer server("220 ready\r\n", {{"EHLO", Ehlo},
                                                    {"AUTH PLAIN", "235 ok\r\n"},
                                                    {"MAIL FROM", "250 ok\r\n"},
                                                    {"RCPT TO", "550 no such user\r\n"}});
        // With the only recipient refused there is nobody left to send to, so the server's own
        // answer becomes the error, word for word and without a DATA.
        EXPECT_EQ(deliver(message(u"a@example.com"_s), account(server)), u"550 no such user"_s);
        // The session is ended as it should be, not dropped.
        EXPECT_EQ(server.commands.last(), "QUIT");
    }
    {
        // An empty greeting and no steps: the client connects and then hears nothing, which has to
        // end by the reply time-out.
        ScriptedSmtpServer silent(QByteArray(), {});
        const QString error = deliver(message(u"a@example.com"_s), account(silent));
        EXPECT_TRUE(error.contains(u"No answer"_s)) << error.toStdString();
    }
}

TEST(SmtpSession, PortUsesItsLow16Bits)
{
    // 65561 is 65536 + 25, so the low 16 bits give port 25. For 65536 they give 0, which is no
    // usable port and is treated like a 0 in the setting.
    EXPECT_EQ(smtpPort(65561), std::optional<quint16>(25));
    EXPECT_EQ(smtpPort(587), std::optional<quint16>(587));
    EXPECT_FALSE(smtpPort(0).has_value());
    EXPECT_FALSE(smtpPort(65536).has_value());
}

// A secret goes only over TLS that verified the server, or matched the pin; a relay that needs
// no login takes whatever TLS it gets, and InsecureLogin is the user's explicit way around.
TEST(SmtpSession, ASecretGoesOnlyOverVerifiedTls)
{
    const TestCertificates ours(u"127.0.0.1"_s);
    const TestCertificates otherName(u"mail.example"_s);
    ASSERT_TRUE(ours.isValid() && otherName.isValid()) << ours.error().toStdString() << otherName.error().toStdString();
    // The flags set up the server first (STARTTLS offered, its reply, its certificate), then what
    // the client trusts, then what the account sends. An empty STARTTLS reply stands for an
    // accepting one. The cases that deliver have either verified TLS, a matching pin,
    // InsecureLogin, or no user name and so no secret to protect.
    const struct {
        const char *what;
        bool offerStartTls;
        QByteArray startTlsReply;
        const TestCertificates *server;
        bool trustTheirAuthority;
        bool pinned;
        QString user;
        bool token;
        bool insecureLogin;
        QString error; // empty: delivered
    } cases[] = {
        {"no STARTTLS offered",
         false,
         {},
         &ours,
         true,
         false,
         u"user"_s,
         false,
         false,
         u"does not offer STARTTLS, so the password would go unprotected"_s},
        {"STARTTLS refused", true, "454 4.7.0 TLS not available\r\n", &ours, true, false, u"user"_s, false, false,
         u"answered STARTTLS with \"454 4.7.0 TLS not available\""_s},
        {"a certificate for another name",
         true,
         {},
         &otherName,
         true,
         false,
         u"user"_s,
         false,
         false,
         u"add TLSFingerprint="_s + otherName.serverFingerprint()},
        {"an unknown authority",
         true,
         {},
         &ours,
         false,
         false,
         u"user"_s,
         false,
         false,
         u"SHA-256 fingerprint "_s + ours.serverFingerprint()},
        {"an unknown authority, pinned", true, {}, &ours, false, true, u"user"_s, false, false, {}},
        {"our authority (CAFile)", true, {}, &ours, true, false, u"user"_s, false, false, {}},
        {"an access token over a stripped connection",
         false,
         {},
         &ours,
         true,
         false,
         u"user"_s,
         true,
         false,
         u"so the OAuth 2.0 token would go unprotected"_s},
        {"InsecureLogin, no STARTTLS", false, {}, &ours, false, false, u"user"_s, false, true, {}},
        {"InsecureLogin, an unverifiable certificate", true, {}, &otherName, false, false, u"user"_s, false, true, {}},
        {"a relay without login, no STARTTLS", false, {}, &ours, false, false, {}, false, false, {}},
        {"a relay without login, an unverifiable certificate",
         true,
         {},
         &otherName,
         false,
         false,
         {},
         false,
         false,
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Without a user name the server offers no AUTH at all, which makes it a plain relay; with
        // one it also offers XOAUTH2, so the token case does not fail for want of a mechanism.
        const QByteArray login = c.user.isEmpty() ? "250 8BITMIME\r\n" : "250 AUTH PLAIN XOAUTH2\r\n";
        QList<Step> steps{{"EHLO", "250-test\r\n" + QByteArray(c.offerStartTls ? "250-STARTTLS\r\n" : "") + login}};
        const QByteArray startTlsReply = c.startTlsReply.isEmpty() ? "220 go ahead\r\n" : c.startTlsReply;
        // After the handshake the client asks with EHLO again, because what the server listed
        // before was sent in the clear. The second answer leaves STARTTLS out, as the session is
        // encrypted by then.
        if (c.offerStartTls)
            steps << Step{"STARTTLS", startTlsReply} << Step{"EHLO", "250-test\r\n" + login};
        if (!c.user.isEmpty())
            steps << Step{"AUTH", "235 ok\r\n"};
        // Added even for the cases that must fail: the script would let each of them through, so
        // it is the client's decision, not a missing reply, that stops the login.
        steps += transaction(1);
        ScriptedSmtpServer server("220 ready\r\n", steps);
        server.setStartTls(*c.server);

        SmtpAccount settings = account(server, c.user);
        // account() allows logins without TLS for the dialogue tests. Unless it is overridden
        // here, the refusals this test is about would never happen.
        settings.insecureLogin = c.insecureLogin;
        // The password is cleared so that the token is the only secret, and the error has to speak
        // of the token and not of a password.
        if (c.token) {
            settings.password.clear();
            settings.bearerToken = u"at-Token-1"_s;
        }
        SmtpTls tls;
        if (c.trustTheirAuthority)
            tls.extraAuthorities = QSslCertificate::fromPath(c.server->caFile());
        // The pin is taken from the certificate this case's server presents, so it matches
        // whatever the authority and the name are.
        if (c.pinned)
            tls.pinnedSha256 = parseSha256Fingerprint(c.server->serverFingerprint()).value();

        const auto error = attempt(message(u"a@example.com"_s), settings, tls);
        if (c.error.isEmpty()) {
            // The streamed text is evaluated only when the check fails, and then error holds a
            // value, so the dereference is never made on an empty one.
            EXPECT_FALSE(error.has_value()) << error->text().toStdString();
            EXPECT_TRUE(server.messageEnded);
            continue;
        }
        ASSERT_TRUE(error.has_value());
        EXPECT_TRUE(error->text().contains(c.error)) << error->text().toStdString();
        // Every message would meet it: the channel pauses instead of failing message after message.
        EXPECT_EQ(error->kind(), ChannelError::Kind::AccountUnusable);
        // AUTH PLAIN carries the password in base64, where the search for "secret" below would not
        // find it. The count of AUTH commands is therefore what shows that no login was begun.
        EXPECT_EQ(authCommands(server), 0);
        EXPECT_FALSE(server.commands.join('\n').contains("secret"));
    }
}

// A client certificate with no user name logs in with EXTERNAL where the server offers it.
TEST(SmtpSession, AClientCertificateLogsInWithExternal)
{
    const TestCertificates certificates(u"127.0.0.1"_s);
    ASSERT_TRUE(certificates.isValid()) << certificates.error().toStdString();
    // PLAIN is offered next to EXTERNAL, so the client has a choice and must take the one that
    // fits an account with a certificate and no user name.
    const QByteArray ehlo = "250-test\r\n250 AUTH EXTERNAL PLAIN\r\n";
    // The "=" is an empty first response: the client names no identity and leaves it to the server
    // to take it from the certificate.
    ScriptedSmtpServer server("220 ready\r\n",
                              QList<Step>{{"EHLO", ehlo}, {"AUTH EXTERNAL =", "235 ok\r\n"}} + transaction(1));
    server.setTls(certificates);
    SmtpAccount settings = account(server, QString());
    // Has to agree with setTls() above, where the server speaks TLS from the first byte; account()
    // sets it to false, and a plain connection would wait for a greeting that never comes.
    settings.implicitTls = true;
    SmtpTls tls;
    tls.extraAuthorities = QSslCertificate::fromPath(certificates.caFile());
    loadClientIdentity(certificates.clientCertificateFile(), certificates.clientKeyFile(), tls);
    const auto error = attempt(message(u"a@example.com"_s), settings, tls);
    EXPECT_FALSE(error.has_value()) << error->text().toStdString();
    EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
    EXPECT_TRUE(server.messageEnded);
}

// A server that takes only a full domain name or an address literal after EHLO, as strict ones do.
QByteArray strictEhlo(const QByteArray &line)
{
    const QByteArray name = line.mid(5);
    const bool full = name.startsWith('[') || (name.contains('.') && name != "localhost");
    return full ? "250-strict.example\r\n250 AUTH PLAIN\r\n" : "501 5.5.4 Invalid domain name\r\n";
}

TEST(SmtpSession, EhloGivesTheFullNameOrTheAddressLiteralUnlessANameIsSet)
{
    {
        // The third member of the step computes the reply from the line received, so the reply
        // text is left empty. The mail gets through only if the name the client found for itself
        // meets the strict rule.
        ScriptedSmtpServer server("220 ready\r\n",
                                  QList<Step>{{"EHLO", {}, strictEhlo}, {"AUTH PLAIN", "235 ok\r\n"}} + transaction(1));
        SmtpAccount settings = account(server);
        settings.heloName.clear();
        const QString error = deliver(message(u"a@example.com"_s), settings);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
        EXPECT_TRUE(server.messageEnded);
        // A machine without a full name gives the address it connected from.
        const QByteArray ehlo = server.commands.value(0);
        // Which form is sent depends on the machine running the test, so both are allowed, but
        // each must match exactly: the loopback address the client connected from, or the full
        // name found by the same lookup.
        if (ehlo.startsWith("EHLO ["))
            EXPECT_EQ(ehlo, "EHLO [127.0.0.1]");
        else
            EXPECT_EQ(ehlo, "EHLO " + fullyQualifiedHostName(5000).toLatin1());
    }
    {
        // A configured name goes as it stands, even one the server refuses.
        ScriptedSmtpServer server("220 ready\r\n",
                                  {{"EHLO", {}, strictEhlo}, {"HELO", "501 5.5.4 Invalid domain name\r\n"}});
        SmtpAccount settings = account(server);
        settings.heloName = u"workstation"_s;
        EXPECT_EQ(deliver(message(u"a@example.com"_s), settings), u"501 5.5.4 Invalid domain name"_s);
        // After the refused EHLO the client falls back to HELO with the same name. It does not
        // swap in the machine's name or an address, and the refusal of HELO is the error reported.
        EXPECT_EQ(server.commands.mid(0, 2), (QList<QByteArray>{"EHLO workstation", "HELO workstation"}));
    }
    {
        // One that cannot go on a command line never reaches the server.
        ScriptedSmtpServer server("220 ready\r\n", {});
        SmtpAccount settings = account(server);
        // Sent as it stands, the line break would end the EHLO line and make RSET a command of its
        // own. The error writes both control characters out, so the user can see what is wrong
        // with the setting.
        settings.heloName = u"my host\r\nRSET"_s;
        const auto error = attempt(message(u"a@example.com"_s), settings);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), ChannelError::Kind::AccountUnusable);
        EXPECT_TRUE(error->text().startsWith(u"HeloName \"my host\\x0d\\x0aRSET\" in [SMTP] cannot be sent"_s))
            << error->text().toStdString();
        // The server has sent its greeting by its script, yet no command is recorded: the name is
        // checked before anything is written to the line.
        EXPECT_TRUE(server.commands.isEmpty());
    }
}

TEST(SmtpWire, EhloNameAndTheMachinesFullName)
{
    // The configured name comes first, then the machine's full name, then the local address in
    // brackets. An IPv4 address mapped into IPv6 is given in its IPv4 form, and the zone after "%"
    // is cut off, because it has a meaning only on this machine.
    const struct {
        QString configured;
        QString fullName;
        QHostAddress local;
        QByteArray name;
    } names[] = {
        {u"relay.example"_s, u"vm.example.com"_s, QHostAddress(u"127.0.0.1"_s), "relay.example"},
        {{}, u"vm.example.com"_s, QHostAddress(u"127.0.0.1"_s), "vm.example.com"},
        {{}, {}, QHostAddress(u"192.0.2.7"_s), "[192.0.2.7]"},
        {{}, {}, QHostAddress(u"::1"_s), "[IPv6:::1]"},
        {{}, {}, QHostAddress(u"::ffff:192.0.2.7"_s), "[192.0.2.7]"},
        {{}, {}, QHostAddress(u"fe80::1%1"_s), "[IPv6:fe80::1]"},
    };
    for (const auto &n : names)
        EXPECT_EQ(ehloName(n.configured, n.fullName, n.local), n.name) << n.local.toString().toStdString();

    // An empty result means that the name is not fit for EHLO. A name without a dot, the localhost
    // names and one with an underscore are turned down; a dot at the end is removed, so
    // "vm.example.com." gives "vm.example.com".
    const std::pair<QString, QString> canonical[] = {
        {u"vm"_s, {}},
        {u"localhost"_s, {}},
        {u"localhost.localdomain"_s, {}},
        {u"vm_1.example.com"_s, {}},
        {u"vm.example.com"_s, u"vm.example.com"_s},
        {u"vm.example.com."_s, u"vm.example.com"_s},
    };
    for (const auto &[name, full] : canonical)
        EXPECT_EQ(fullyQualified(name), full) << name.toStdString();

    // An empty fault means the name can be sent. Space, tab and letters outside ASCII each give
    // one, whereas the brackets and colons of an address literal are allowed.
    for (const QString &bad : {u"my host"_s, u"b\u00fccher.example"_s, u"a\tb"_s})
        EXPECT_FALSE(ehloNameFault(bad).isEmpty()) << bad.toStdString();
    EXPECT_TRUE(ehloNameFault(u"[IPv6:::1]"_s).isEmpty());
}

TEST(SmtpWire, EnvelopeAddressesInTheFormTheServerTakes)
{
    // Without SMTPUTF8 only the domain can be converted, so a local part outside ASCII is refused.
    // The quoted local part holds an "@" of its own, so the domain starts after the last one. In
    // the last case the first label has 71 characters, over the 63 that DNS allows, and has no ACE
    // form. An empty address stays empty and is no fault.
    const struct {
        QString address;
        bool smtpUtf8;
        // The UTF-8 literals are split after \xbc because a hex escape takes in every hex digit
        // that follows, and the "c" of "cher" is one.
        QByteArray bytes;
        QString refusal; // empty: sent as bytes
    } cases[] = {
        {u"ann@example.com"_s, false, "ann@example.com", {}},
        {{}, false, "", {}},
        {u"ann@b\u00fccher.example"_s, false, "ann@xn--bcher-kva.example", {}},
        {u"\"a@b\"@b\u00fccher.example"_s, false, "\"a@b\"@xn--bcher-kva.example", {}},
        {u"ann@b\u00fccher.example"_s,
         true,
         "ann@b\xc3\xbc"
         "cher.example",
         {}},
        {u"j\u00f6rg@example.com"_s, true, "j\xc3\xb6rg@example.com", {}},
        {u"j\u00f6rg@example.com"_s,
         false,
         {},
         u"The server does not offer SMTPUTF8, which the address \"j\u00f6rg@example.com\" needs (its part before "
         u"\"@\" "
         u"is not ASCII)"_s},
        {u"ann@\u00fc"_s + QString(70, u'a') + u".example"_s, false, {}, u"its domain is not a valid host name"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        const WireAddress wire = wireAddress(c.address, c.smtpUtf8);
        // For a refused address the expected bytes are empty, so a caller that overlooked the
        // refusal would still have no raw address to send.
        EXPECT_EQ(wire.bytes, c.bytes);
        EXPECT_TRUE(c.refusal.isEmpty() ? !wire.refused() : wire.refusal.contains(c.refusal))
            << wire.refusal.toStdString();
    }
}

// Without SMTPUTF8 an international domain goes in its ACE form, and a recipient whose local part
// is not ASCII is refused for good here, never sent raw, while the others are asked as ever; the
// message then waits as it does for any refused recipient. Such a sender fails the attempt.
TEST(SmtpSession, AddressesOutsideAsciiGoAsTheServerTakesThem)
{
    const MailAddress from{u"Parcelwick"_s, u"sender@example.com"_s};
    const QByteArray raw = "Subject: Hi\r\n\r\nHello\r\n";
    const QString reason = u"The server does not offer SMTPUTF8, which the address \"j\u00f6rg@example.com\" needs "
                           u"(its part before \"@\" is not ASCII)"_s;
    {
        // The envelope has no sender of its own, and the MAIL FROM expected below shows that the
        // address in "from" is used in its place.
        RawMessage mail(
            raw, MailEnvelope{{}, {u"ann@b\u00fccher.example"_s, u"j\u00f6rg@example.com"_s, u"bob@example.com"_s}},
            from);
        // There is no step for the second recipient: the script goes from ann to bob, so a RCPT TO
        // for the refused address would show up as a mismatch.
        ScriptedSmtpServer server("220 ready\r\n", {{"EHLO", Ehlo},
                                                    {"AUTH PLAIN", "235 ok\r\n"},
                                                    {"MAIL FROM:<sender@example.com>", "250 ok\r\n"},
                                                    {"RCPT TO:<ann@xn--bcher-kva.example>", "250 ok\r\n"},
                                                    {"RCPT TO:<bob@example.com>", "250 ok\r\n"},
                                                    {"DATA", "354 go on\r\n"},
                                                    {".", "250 queued\r\n"},
                                                    {"QUIT", "221 bye\r\n"}});
        QList<RecipientOutcome> outcomes;
        const auto error = send(mail, account(server), &outcomes);
        EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
        EXPECT_FALSE(error.has_value()); // the others get the message
        using Verdict = RecipientOutcome::Verdict;
        // The outcomes do not follow the order of the envelope. The address refused on this side
        // comes first, ahead of those the server was asked about.
        ASSERT_EQ(outcomes.size(), 3);
        EXPECT_EQ(outcomes[0].recipient, u"j\u00f6rg@example.com"_s);
        EXPECT_EQ(outcomes[0].verdict, Verdict::RefusedForGood);
        EXPECT_EQ(outcomes[0].text, reason);
        EXPECT_EQ(outcomes[1].recipient, u"ann@b\u00fccher.example"_s);
        EXPECT_EQ(outcomes[1].verdict, Verdict::Delivered);
        EXPECT_EQ(outcomes[2].verdict, Verdict::Delivered);
    }
    {
        // Here the envelope names the sender, and its local part is not ASCII. No recipient could
        // be served, so the whole attempt fails, for good, after the login and before MAIL FROM.
        RawMessage mail(raw, MailEnvelope{u"j\u00f6rg@example.com"_s, {u"bob@example.com"_s}}, from);
        ScriptedSmtpServer server("220 ready\r\n", {{"EHLO", Ehlo}, {"AUTH PLAIN", "235 ok\r\n"}});
        const auto error = send(mail, account(server));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), ChannelError::Kind::Permanent);
        EXPECT_EQ(error->text(), reason);
        EXPECT_FALSE(sentCommand(server, "MAIL"));
        EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
    }
}

// A message this program writes takes the same road: SMTPUTF8 declared where the server offers
// it and an address needs it, with the addresses as written on the command line and in the
// header; without it the domain in its ACE form, and a recipient whose local part has no ASCII
// form refused for good without a RCPT TO while the others get the message. When that was the
// only recipient, the attempt fails for good.
TEST(SmtpSession, MessagesWithAddressesOutsideAsciiGoAsTheServerTakesThem)
{
    using Verdict = RecipientOutcome::Verdict;
    // The usual answer with SMTPUTF8 added; this one line decides between the first case and the
    // second, which have the same recipients.
    const QByteArray utf8Ehlo = "250-test.example\r\n250-AUTH PLAIN\r\n250-8BITMIME\r\n250 SMTPUTF8\r\n";
    const QString refusal = u"The server does not offer SMTPUTF8, which the address \"j\u00f6rg@example.com\" needs "
                            u"(its part before \"@\" is not ASCII)"_s;
    // One address that needs SMTPUTF8 changes the transaction for all: ann's domain could go in
    // its ACE form, but once the extension is declared it is sent in UTF-8 as well. With a single,
    // refused recipient MAIL FROM has already gone out when the attempt ends, so QUIT follows it
    // directly.
    const struct {
        const char *what;
        QString to;
        QByteArray ehlo;
        QList<QByteArray> commands; // from MAIL FROM to DATA; the "." and QUIT follow
        QList<Verdict> verdicts;    // in the order the outcomes come
        std::optional<ChannelError::Kind> error;
        // The header has to agree with the envelope. Where the extension is missing, the refused
        // recipient appears only as the name of an empty group, " :;", which shows the reader who
        // was meant without putting an address there that the server cannot take.
        QByteArray toHeader; // empty: no message
    } cases[] = {
        {"offered",
         u"ann@b\u00fccher.example, J\u00f6rg <j\u00f6rg@example.com>"_s,
         utf8Ehlo,
         {"MAIL FROM:<sender@example.com> SMTPUTF8",
          "RCPT TO:<ann@b\xc3\xbc"
          "cher.example>",
          "RCPT TO:<j\xc3\xb6rg@example.com>", "DATA"},
         {Verdict::Delivered, Verdict::Delivered},
         std::nullopt,
         "To: ann@b\xc3\xbc"
         "cher.example, =?UTF-8?B?SsO2cmc=?= <j\xc3\xb6rg@example.com>\r\n"},
        {"not offered",
         u"ann@b\u00fccher.example, J\u00f6rg <j\u00f6rg@example.com>"_s,
         Ehlo,
         {"MAIL FROM:<sender@example.com>", "RCPT TO:<ann@xn--bcher-kva.example>", "DATA"},
         {Verdict::RefusedForGood, Verdict::Delivered},
         std::nullopt,
         "To: ann@xn--bcher-kva.example,\r\n =?UTF-8?B?SsO2cmcgPGrDtnJnQGV4YW1wbGUuY29tPg==?= :;\r\n"},
        {"not offered, the only recipient",
         u"j\u00f6rg@example.com"_s,
         Ehlo,
         {"MAIL FROM:<sender@example.com>"},
         {Verdict::RefusedForGood},
         ChannelError::Kind::Permanent,
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The server takes each command the case expects, as it stands.
        QList<Step> steps{{"EHLO", c.ehlo}, {"AUTH PLAIN", "235 ok\r\n"}};
        for (const QByteArray &command : c.commands)
            steps << Step{command, command == "DATA" ? "354 go on\r\n" : "250 ok\r\n"};
        // QUIT is not scripted, yet it is expected among the commands below while mismatch stays
        // empty, so the server records it without counting it as an error.
        if (c.commands.contains("DATA"))
            steps << Step{".", "250 queued\r\n"};
        ScriptedSmtpServer server("220 ready\r\n", steps);
        MimeMessage mail = message(c.to);
        QList<RecipientOutcome> outcomes;
        const auto error = send(mail, account(server), &outcomes);
        EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
        EXPECT_EQ(error.has_value(), c.error.has_value()) << (error ? error->text().toStdString() : "");
        // Both are tested because the check above does not stop the test: if only one of them
        // holds a value, reading the other would be undefined.
        if (error && c.error) {
            EXPECT_EQ(error->kind(), *c.error);
        }
        const QList<QByteArray> end =
            c.commands.contains("DATA") ? QList<QByteArray>{".", "QUIT"} : QList<QByteArray>{"QUIT"};
        // EHLO and AUTH are skipped and all the rest is compared as a whole, so an extra RCPT TO
        // for the refused address would be noticed as well as a missing command.
        EXPECT_EQ(server.commands.mid(2), c.commands + end);
        QList<Verdict> verdicts;
        for (const RecipientOutcome &outcome : outcomes) {
            verdicts << outcome.verdict;
            if (outcome.verdict == Verdict::RefusedForGood) {
                EXPECT_EQ(outcome.text, refusal);
            }
        }
        EXPECT_EQ(verdicts, c.verdicts);
        EXPECT_EQ(server.messageEnded, !c.toHeader.isEmpty());
        if (!c.toHeader.isEmpty()) {
            // The leading line break ties the text to the start of a header line, so the same
            // words elsewhere in the message do not count.
            EXPECT_TRUE(server.message.contains(QByteArray("\r\n" + c.toHeader))) << server.message.toStdString();
        }
    }
}

// MAIL FROM declares the size the server then receives, dots doubled for DATA and the attachment's
// base64 included; a message over the server's limit is refused for good before MAIL FROM.
TEST(SmtpSession, SizeIsDeclaredAndAMessageOverTheLimitIsNeverSent)
{
    QTemporaryDir dir;
    // 1000 bytes become 1336 characters of base64 before line breaks (334 groups of 4), so a size
    // taken from the file itself would be clearly too small.
    ASSERT_TRUE(writeFile(dir.filePath(u"a.bin"_s), QByteArray(1000, '\x9c')));
    MailContent content;
    content.from = {{}, u"sender@example.com"_s};
    content.to = {{{}, u"a@example.com"_s}};
    // Both lines begin with a dot, and each gains another on its way through DATA: ".one" is sent
    // as "..one". A size counted before that step would fall short of what the server gets.
    content.html = u".one\n..two"_s;
    content.attachments = {dir.filePath(u"a.bin"_s)};
    MimeMessage mail(content);

    ScriptedSmtpServer roomy(
        "220 ready\r\n",
        QList<Step>{{"EHLO", "250-test\r\n250-SIZE 1000000\r\n250 AUTH PLAIN\r\n"}, {"AUTH PLAIN", "235 ok\r\n"}} +
            transaction(1));
    const auto error = send(mail, account(roomy));
    ASSERT_FALSE(error.has_value()) << error->text().toStdString();
    ASSERT_TRUE(roomy.messageEnded);
    // The expected number is measured from what arrived, not worked out here, so the test holds
    // whatever headers and line breaks the message contains.
    const QByteArray size = QByteArray::number(roomy.message.size());
    EXPECT_EQ(roomy.commands.value(2), "MAIL FROM:<sender@example.com> SIZE=" + size);

    ScriptedSmtpServer small(
        "220 ready\r\n", {{"EHLO", "250-test\r\n250-SIZE 100\r\n250 AUTH PLAIN\r\n"}, {"AUTH PLAIN", "235 ok\r\n"}});
    // The same message object goes out again, so the size measured above must come back in the
    // refusal. The limit of 100 bytes is known from the EHLO answer, but the refusal comes after
    // the login, and the session is still closed with QUIT.
    const auto refusal = send(mail, account(small));
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->kind(), ChannelError::Kind::Permanent);
    EXPECT_EQ(refusal->text(),
              u"The message is %1 bytes, more than the 100 bytes the SMTP server 127.0.0.1 accepts"_s.arg(
                  QString::fromLatin1(size)));
    EXPECT_FALSE(sentCommand(small, "MAIL") || sentCommand(small, "DATA"));
    EXPECT_EQ(small.commands.last(), "QUIT");
}

TEST(SmtpSession, AnEightBitBodyIsDeclaredWhereOfferedAndEncodedWhereNot)
{
    // What goes into MAIL FROM and how the body is encoded have to match. Polish letters go as
    // 8-bit text with BODY=8BITMIME where the server offers it, and as quoted-printable with no
    // parameter where it does not. A pure ASCII body needs no declaration even though its part is
    // labelled 8bit.
    const struct {
        const char *what;
        QByteArray ehlo;
        QString html;
        QByteArray parameters;
        QByteArray encoding;
    } cases[] = {
        {"8BITMIME offered", Ehlo, u"<p>za\u017c\u00f3\u0142\u0107</p>"_s, " BODY=8BITMIME", "8bit"},
        {"no 8BITMIME", "250-test\r\n250 AUTH PLAIN\r\n", u"<p>za\u017c\u00f3\u0142\u0107</p>"_s, "",
         "quoted-printable"},
        {"ASCII: nothing to declare", Ehlo, u"<p>Hello</p>"_s, "", "8bit"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSmtpServer server("220 ready\r\n",
                                  QList<Step>{{"EHLO", c.ehlo}, {"AUTH PLAIN", "235 ok\r\n"}} + transaction(1));
        MailContent content;
        content.from = {{}, u"sender@example.com"_s};
        content.to = {{{}, u"a@example.com"_s}};
        content.html = c.html;
        MimeMessage mail(content);
        const auto error = send(mail, account(server));
        EXPECT_FALSE(error.has_value()) << error->text().toStdString();
        // Compared in full, so an unwanted parameter fails the case just as a missing one does.
        EXPECT_EQ(server.commands.value(2), "MAIL FROM:<sender@example.com>" + c.parameters);
        EXPECT_TRUE(server.message.contains(QByteArray("\r\nContent-Transfer-Encoding: " + c.encoding + "\r\n")));
    }
}

// A server that takes one recipient per transaction: after each transaction but the last, the
// progress sink hears every outcome so far, before the next MAIL FROM is sent. A sink that
// cannot keep them ends the session there.
TEST(SmtpSession, ProgressIsToldBetweenTransactionsBeforeTheNextMailFrom)
{
    // The first transaction takes a and puts b off with 452, so DATA follows at once and c is not
    // asked. The second takes b and puts c off, and the third takes c. A 452 after an accepted
    // recipient thus means "in the next transaction" and not a failure.
    const QList<Step> oneByOne = {
        {"MAIL FROM:", "250 ok\r\n"},     {"RCPT TO:<a@", "250 ok\r\n"},
        {"RCPT TO:<b@", "452 4.5.3 too many recipients\r\n"},
        {"DATA", "354 go on\r\n"},        {".", "250 queued 1\r\n"},
        {"MAIL FROM:", "250 ok\r\n"},     {"RCPT TO:<b@", "250 ok\r\n"},
        {"RCPT TO:<c@", "452 4.5.3 too many recipients\r\n"},
        {"DATA", "354 go on\r\n"},        {".", "250 queued 2\r\n"},
        {"MAIL FROM:", "250 ok\r\n"},     {"RCPT TO:<c@", "250 ok\r\n"},
        {"DATA", "354 go on\r\n"},        {".", "250 queued 3\r\n"},
        {"QUIT", "221 bye\r\n"}};
    for (const bool sinkFails : {false, true}) {
        SCOPED_TRACE(sinkFails ? "the sink fails" : "the sink keeps them");
        ScriptedSmtpServer server("220 ready\r\n", QList<Step>{{"EHLO", Ehlo}, {"AUTH PLAIN ", "235 ok\r\n"}} + oneByOne);
        MimeMessage mail = message(u"a@example.com, b@example.com, c@example.com"_s);
        QList<QStringList> told;
        // Starts at -1, a number no count can give, so a sink that was never called is told apart
        // from one called before any MAIL FROM.
        qsizetype mailFromsWhenTold = -1;
        const ProgressSink progress = [&](const QList<RecipientOutcome> &soFar) {
            QStringList delivered;
            for (const RecipientOutcome &o : soFar) {
                if (o.verdict == RecipientOutcome::Verdict::Delivered)
                    delivered << o.recipient;
            }
            told << delivered;
            // Taken inside the callback, because only there can the order be seen. At the second
            // call it must be 2: the third MAIL FROM has not been sent yet.
            mailFromsWhenTold = std::count_if(server.commands.begin(), server.commands.end(),
                                              [](const QByteArray &c) { return c.startsWith("MAIL FROM:"); });
            // The exception passes through deliverMail() to the caller. Going on would risk
            // delivering to people whose outcome could not be kept, who might then get the mail
            // twice.
            if (sinkFails)
                throw ChannelError(u"The queue file cannot be written"_s);
        };
        QList<RecipientOutcome> recipients;
        SmtpConnection line({5000, 5000});
        std::optional<QString> error;
        try {
            deliverMail(line, account(server), mail, &recipients, {}, progress);
        } catch (const ChannelError &e) {
            error = e.text();
        }
        if (!sinkFails) {
            EXPECT_FALSE(error) << error->toStdString();
            // Each call brings the whole list so far, not only what is new: first a, then a and b.
            // There is no third call after c, since no further transaction follows.
            EXPECT_EQ(told, (QList<QStringList>{{u"a@example.com"_s}, {u"a@example.com"_s, u"b@example.com"_s}}));
            EXPECT_EQ(mailFromsWhenTold, 2);
            EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(*error, u"The queue file cannot be written"_s);
            // One call and one MAIL FROM: the failure stopped the session before the second
            // transaction. The line is between messages at that moment, so it can still be closed
            // with QUIT, unlike a failure in the middle of DATA.
            EXPECT_EQ(told.size(), 1);
            EXPECT_EQ(std::count_if(server.commands.begin(), server.commands.end(),
                                    [](const QByteArray &c) { return c.startsWith("MAIL FROM:"); }),
                      1);
            EXPECT_TRUE(sentCommand(server, "QUIT"));
        }
    }
}
