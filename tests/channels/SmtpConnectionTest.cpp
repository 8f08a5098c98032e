/*
 * Checks the SMTP client's lower layer: how replies are parsed, how waits and connects end, when a
 * TLS certificate is accepted, and how certificate settings are read. Most connection tests play
 * both ends in turn, with a LineServer sending the bytes and an SmtpConnection reading them, so
 * each step on one side has to be finished before the other side waits for it. Failures arrive as
 * ChannelError, and the tests check its wording as well as its kind, because the text tells the
 * user which setting to change. Tests that need certificates share the SmtpTlsTest fixture.
 */
#include "smtp/SmtpConnection.h"
#include "channels/ChannelError.h"
#include "config/MailConfig.h"
#include "smtp/SmtpSettings.h"

#include "support/LineServer.h"
#include "support/TestCertificates.h"
#include "support/Wait.h"

#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace parcelwick::channels;
using namespace parcelwick::smtp;

using namespace Qt::StringLiterals;

TEST(SmtpReplyParser, RepliesAndBadInput)
{
    const struct {
        QByteArray input;
        int code;
        QString text;
    } good[] = {
        {"220 mail.example.com ESMTP\r\n", 220, u"220 mail.example.com ESMTP"_s},
        {"250-mail.example.com\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n", 250,
         u"250 mail.example.com AUTH PLAIN LOGIN 8BITMIME"_s},
        {"354\n", 354, u"354 "_s}, // bare code, LF only
        // A NUL would end the text wherever it goes (a bus string, a C string): written out, as
        // every control character is, so the words after it stay.
        {QByteArrayLiteral("550 no\0such user\x1b[2J here\r\n"), 550, u"550 no\\x00such user\\x1b[2J here"_s},
    };
    // Each good input is a single reply, whose text is the code once, followed by the lines joined
    // with spaces. "250-" keeps a reply open and "250 " closes it, so the second input yields
    // nothing until the line feed after 8BITMIME.
    for (const auto &c : good) {
        SmtpReplyParser parser;
        // Arriving in pieces must not matter.
        for (char byte : c.input) {
            // Asked before each byte goes in, so a parser that handed out a reply at the carriage
            // return, or after the first line of several, would fail here.
            EXPECT_FALSE(parser.take().has_value());
            parser.feed(QByteArray(1, byte));
        }
        const auto reply = parser.take();
        ASSERT_TRUE(reply.has_value()) << c.input.constData();
        EXPECT_EQ(reply->code, c.code);
        EXPECT_EQ(reply->text(), c.text);
        // A reply is handed out once; a second take() must not return it again.
        EXPECT_FALSE(parser.take().has_value());
    }
    // In order: no code at all, a code of two digits, a wrong character after the code, a code
    // that changes within one reply, and a line ten bytes over the limit. The last has no line
    // end, so the length has to be checked while the line is still incomplete.
    const QByteArray bad[] = {"hello\r\n", "25\r\n", "250x\r\n", "250-one\r\n251 two\r\n",
                              QByteArray(SmtpReplyParser::MaxLineLength + 10, '2')};
    for (const QByteArray &input : bad) {
        SmtpReplyParser parser;
        parser.feed(input);
        EXPECT_THROW(parser.take(), ChannelError) << input.left(40).constData();
    }
}

TEST(SmtpConnection, SslVersionSettingGivesTheLowestVersionAllowed)
{
    EXPECT_FALSE(tlsProtocolForSetting(0).has_value());
    EXPECT_FALSE(tlsProtocolForSetting(2).has_value());
    EXPECT_FALSE(tlsProtocolForSetting(6).has_value());
    EXPECT_EQ(tlsProtocolForSetting(5), QSsl::TlsV1_2OrLater);
    // Two empty optionals compare equal, so has_value() is needed to show that 1 and 3 give the
    // same real protocol and not both nothing.
    EXPECT_TRUE(tlsProtocolForSetting(1).has_value() && tlsProtocolForSetting(3) == tlsProtocolForSetting(1));
}

TEST(SmtpConnection, CommandsRepliesAndTheWaysAWaitEnds)
{
    LineServer server;
    // The second number is the wait for a reply in milliseconds; 300 keeps the silent-server step
    // below short.
    SmtpConnection connection({2000, 300});
    connection.open(u"127.0.0.1"_s, server.serverPort(), false);
    // A TCP connect can complete on the client's side before the listening program has accepted
    // it, so the test waits until the server holds a socket to write to.
    ASSERT_TRUE(waitFor([&] { return server.client() != nullptr; }));
    server.send("220-first\r\n220 ready\r\n");
    EXPECT_EQ(connection.readReply().text(), u"220 first ready"_s);
    connection.command("EHLO client");
    EXPECT_EQ(server.readLine(), "EHLO client");

    // A server that says nothing: the wait ends with an error after the reply time-out.
    try {
        connection.readReply();
        ADD_FAILURE() << "no time-out";
    } catch (const ChannelError &e) {
        EXPECT_TRUE(e.text().contains(u"No answer from 127.0.0.1"_s)) << e.text().toStdString();
    }
    // An overall limit ends a wait sooner than its own time-out, whatever the server trickles.
    connection.setDeadline(QDeadlineTimer(100), u"Sending the message"_s);
    try {
        // The call allows 60 seconds but the deadline leaves 100 ms: the shorter limit wins, and
        // the error then names the task given to setDeadline() instead of saying that no answer
        // came.
        connection.readReply(60000);
        ADD_FAILURE() << "no end";
    } catch (const ChannelError &e) {
        EXPECT_EQ(e.text(), u"Sending the message to 127.0.0.1 did not end within its time limit"_s);
    }
    // The deadline outlives the wait it ended. Left in place, it would make the next readReply()
    // throw by itself, and the check for a server that hangs up would prove nothing.
    connection.setDeadline(QDeadlineTimer(QDeadlineTimer::Forever), {});
    // A server that hangs up.
    server.client()->disconnectFromHost();
    EXPECT_THROW(connection.readReply(), ChannelError);
}

TEST(SmtpConnection, NothingListeningFailsTheConnect)
{
    quint16 port = 0;
    {
        // The system picks a port for the probe, and the end of the block closes it again, so the
        // connect below meets a port with no listener and is refused.
        LineServer probe; // a port that was free a moment ago
        port = probe.serverPort();
    }
    // The error names the server and port that were tried; so does one for a name that cannot
    // be looked up (this one is refused before any name server is asked).
    const std::pair<QString, QString> cases[] = {
        {u"127.0.0.1"_s, u"Connection refused by 127.0.0.1:%1"_s.arg(port)},
        {u"no such host"_s, u"Could not reach no such host:%1: "_s.arg(port)},
    };
    for (const auto &[host, text] : cases) {
        SmtpConnection connection({2000, 300});
        try {
            connection.open(host, port, false);
            ADD_FAILURE() << "connected to " << host.toStdString();
        } catch (const ChannelError &e) {
            EXPECT_TRUE(e.text().startsWith(text)) << e.text().toStdString();
            EXPECT_EQ(e.kind(), ChannelError::Kind::Temporary);
        }
    }
}

class SmtpTlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so no test goes on with a
        // server that has no certificate.
        ASSERT_TRUE(certificates.isValid()) << certificates.error().toStdString();
        ASSERT_TRUE(server.setIdentity(certificates.certificateFile(), certificates.keyFile()));
    }
    // With false the returned settings are the defaults, which do not include the test authority,
    // so the server's certificate then comes from an unknown issuer.
    SmtpTls trusting(bool withOurAuthority) const
    {
        SmtpTls tls;
        if (withOurAuthority) {
            tls.extraAuthorities = QSslCertificate::fromPath(certificates.caFile());
            tls.caFileSetting = certificates.caFile();
        }
        return tls;
    }
    TestCertificates certificates{u"localhost"_s};
    LineServer server;
};

TEST_F(SmtpTlsTest, ImplicitTlsVerifiesAuthorityAndHostName)
{
    server.setImplicitTls(true);
    {
        SmtpConnection connection({5000, 2000});
        connection.setTls(trusting(true));
        // With true as its last argument open() returns after the handshake: the connection
        // already counts as encrypted before the greeting has been sent.
        connection.open(u"localhost"_s, server.serverPort(), true);
        EXPECT_TRUE(connection.isEncrypted());
        server.send("220 secure\r\n");
        EXPECT_EQ(connection.readReply().code, 220);
    }
    // A pinned certificate is trusted whatever its issuer and name, and no other is; every refusal
    // describes the certificate and names the line that would trust it.
    const QString fingerprint = certificates.serverFingerprint();
    // 64 hex digits make 32 bytes, the length of a SHA-256 value, so this pin is read without
    // complaint and fails only when it is compared with the certificate.
    const QString otherPin = QString(64, u'a');
    // The first two cases each break one condition, authority or host name. The third breaks both
    // and is accepted for its pin alone. The fourth meets both and is still refused, because a pin
    // that is set decides instead of the usual checks.
    const struct {
        const char *what;
        QString host;
        bool withOurAuthority;
        QString pin;
        QString expected; // empty: accepted
    } cases[] = {
        {"unknown authority", u"localhost"_s, false, {}, u"add CAFile=<the authority's PEM file>"_s},
        {"certificate for another host", u"127.0.0.1"_s, true, {}, u"add TLSFingerprint="_s + fingerprint},
        {"pinned: unknown authority and another host", u"127.0.0.1"_s, false, fingerprint.toLower(), {}},
        {"pinned to another certificate", u"localhost"_s, true, otherPin, u"it does not match TLSFingerprint"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own server, so a handshake that was refused leaves nothing behind for
        // the next one.
        LineServer other;
        ASSERT_TRUE(other.setIdentity(certificates.certificateFile(), certificates.keyFile()));
        other.setImplicitTls(true);
        SmtpConnection connection({5000, 2000});
        SmtpTls tls = trusting(c.withOurAuthority);
        // Without a pin the field stays as it was, and authority and host name decide. value()
        // throws on a pin that cannot be read, which would fail the test instead of silently
        // running it unpinned.
        if (!c.pin.isEmpty())
            tls.pinnedSha256 = parseSha256Fingerprint(c.pin).value();
        connection.setTls(tls);
        try {
            connection.open(c.host, other.serverPort(), true);
            EXPECT_TRUE(c.expected.isEmpty()) << "connected";
            EXPECT_TRUE(connection.isVerified());
        } catch (const ChannelError &e) {
            EXPECT_TRUE(e.text().contains(c.expected)) << e.text().toStdString();
            EXPECT_TRUE(e.text().contains(u"SHA-256 fingerprint "_s + fingerprint)) << e.text().toStdString();
            EXPECT_TRUE(e.text().contains(u"issuer Parcelwick Test CA"_s)) << e.text().toStdString();
            EXPECT_EQ(e.kind(), ChannelError::Kind::AccountUnusable);
            // Every text contains the empty one, so the first check above also holds for a case
            // that should have been accepted. This line is what reports such a refusal.
            EXPECT_FALSE(c.expected.isEmpty());
        }
    }
}

// SSL=0 against a port that speaks TLS from the first byte: no greeting comes, and the error says
// what the port most likely expects rather than only that nothing came; TLS bytes where the
// greeting should be say so at once.
TEST_F(SmtpTlsTest, APlainConnectionToATlsPortIsToldToUseTls)
{
    server.setImplicitTls(true);
    {
        SmtpConnection connection({2000, 300});
        // Neither side speaks first here: the server waits for the client's TLS hello, the client
        // for a greeting. Only the 300 ms reply time-out ends it, which the text gives as 0.3 s.
        connection.open(u"127.0.0.1"_s, server.serverPort(), false);
        try {
            connection.readGreeting();
            ADD_FAILURE() << "a greeting from a TLS port";
        } catch (const ChannelError &e) {
            EXPECT_TRUE(e.text().startsWith(u"No answer from 127.0.0.1 within 0.3 s while waiting for its greeting"_s))
                << e.text().toStdString();
            EXPECT_TRUE(
                e.text().endsWith(u"the port %1 may expect TLS from the first byte (SSL=1)"_s.arg(server.serverPort())))
                << e.text().toStdString();
        }
    }
    LineServer plain;
    // With a reply wait of a minute, a quick error with the expected text can only come from
    // recognising the bytes, not from a time-out.
    SmtpConnection connection({2000, 60000});
    connection.open(u"127.0.0.1"_s, plain.serverPort(), false);
    ASSERT_TRUE(waitFor([&] { return plain.client() != nullptr; }));
    // The literal macro keeps the zero byte inside the data; converted from a plain C string, the
    // array would stop after three bytes.
    plain.send(QByteArrayLiteral("\x16\x03\x03\x00\x02\x02\x28\n")); // a TLS handshake record, then a line end
    try {
        connection.readGreeting();
        ADD_FAILURE() << "TLS bytes read as a greeting";
    } catch (const ChannelError &e) {
        EXPECT_EQ(e.text(), u"127.0.0.1 answered with TLS in place of a greeting: the port %1 expects TLS from the "
                            u"first byte (SSL=1)"_s.arg(plain.serverPort()));
    }
}

// A CAFile that is missing or cannot be read says so, naming the file; one without a certificate
// says that.
TEST(SmtpSettings, ACAFileThatCannotBeUsedSaysWhy)
{
    QTemporaryDir dir;
    TestCertificates certificates;
    ASSERT_TRUE(certificates.isValid()) << certificates.error().toStdString();
    // The three cases fail at different steps: opening a file that does not exist, reading a
    // directory as a file, and finding a certificate in a file that is readable PEM but holds a
    // key. For the directory the system's reason is not compared.
    const struct {
        QString file;
        QString says;
    } cases[] = {
        {dir.filePath(u"gone.pem"_s),
         u"The CAFile %1 cannot be read: No such file or directory"_s.arg(dir.filePath(u"gone.pem"_s))},
        {dir.path(), u"The CAFile %1 cannot be read"_s.arg(dir.path())},
        {certificates.keyFile(), u"The CAFile %1 holds no PEM certificate"_s.arg(certificates.keyFile())},
    };
    const QString settings = dir.filePath(u"parcelwick.ini"_s);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        TMailConfig config(settings);
        config.setCAFile(c.file);
        try {
            (void)smtpTlsOf(config);
            ADD_FAILURE() << "CAFile taken";
        } catch (const ChannelError &e) {
            EXPECT_TRUE(e.text().startsWith(c.says)) << e.text().toStdString();
            EXPECT_EQ(e.kind(), ChannelError::Kind::AccountUnusable);
        }
    }
    TMailConfig config(settings);
    config.setCAFile(certificates.caFile());
    // The authority's file holds one certificate, and exactly that one has to arrive as an extra
    // authority.
    EXPECT_EQ(smtpTlsOf(config).extraAuthorities.size(), 1);
}

TEST(SmtpConnection, FingerprintsAreReadAsOpensslPrintsThem)
{
    const QString hex = u"DD1B3342778E5A9DB6E287E87746AC19DCAD7B1E5FA27CF8E87E8C25885E4398"_s;
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    QString colons;
    // Puts a colon before each pair but the first, giving "DD:1B:33" and so on: 64 digits and 31
    // colons.
    for (qsizetype i = 0; i < hex.size(); i += 2)
        colons += (i ? u":"_s : QString()) + hex.mid(i, 2);
    for (const QString &text :
         QStringList{hex, hex.toLower(), colons, u"sha256 Fingerprint="_s + colons, u"  "_s + colons + u" "_s})
        EXPECT_EQ(parseSha256Fingerprint(text), std::optional<QByteArray>(bytes)) << text.toStdString();
    // Refused are an empty text, 31 bytes, 33 bytes, and a text of the right length that ends in
    // "g". QByteArray::fromHex() skips characters that are not hex digits, so the parser cannot
    // rely on it to notice the last one.
    for (const QString &text : QStringList{QString(), hex.left(62), hex + u"00"_s, hex.left(63) + u"g"_s})
        EXPECT_FALSE(parseSha256Fingerprint(text).has_value()) << text.toStdString();
}

TEST(SmtpConnection, ClientIdentityFilesAreCheckedBeforeAnyConnection)
{
    TestCertificates certificates;
    ASSERT_TRUE(certificates.isValid()) << certificates.error().toStdString();
    SmtpTls tls;
    loadClientIdentity(certificates.clientCertificateFile(), certificates.clientKeyFile(), tls); // an EC key
    EXPECT_TRUE(tls.hasClientCertificate());
    EXPECT_FALSE(tls.clientKey.isNull());
    // The mistakes in turn: a certificate without its key, a path that does not exist, a key file
    // given as the certificate, and a certificate file given as the key. Each has to name its own
    // cause, and no connection is open when it does.
    const struct {
        QString cert;
        QString key;
        QString says;
    } bad[] = {
        {certificates.clientCertificateFile(), {}, u"only TLSCertFile is set"_s},
        {u"/nonexistent/client.pem"_s, certificates.clientKeyFile(),
         u"TLSCertFile /nonexistent/client.pem cannot be read"_s},
        {certificates.clientKeyFile(), certificates.clientKeyFile(), u"holds no PEM certificate"_s},
        {certificates.clientCertificateFile(), certificates.clientCertificateFile(),
         u"holds no unencrypted PEM private key"_s},
    };
    for (const auto &c : bad) {
        SmtpTls none;
        try {
            loadClientIdentity(c.cert, c.key, none);
            ADD_FAILURE() << "loaded " << c.says.toStdString();
        } catch (const ChannelError &e) {
            EXPECT_TRUE(e.text().contains(c.says)) << e.text().toStdString();
            EXPECT_EQ(e.kind(), ChannelError::Kind::AccountUnusable);
        }
    }
}

// What came after the "220" to STARTTLS was sent in the clear: it is never read as an answer
// of the encrypted session.
TEST_F(SmtpTlsTest, BytesPipelinedBeforeTheHandshakeAreDiscarded)
{
    SmtpConnection connection({5000, 2000});
    connection.setTls(trusting(true));
    connection.open(u"localhost"_s, server.serverPort(), false);
    ASSERT_TRUE(waitFor([&] { return server.client() != nullptr; }));
    connection.command("STARTTLS");
    EXPECT_EQ(server.readLine(), "STARTTLS");
    // Both lines go out in one write, so the second can already be in the client's buffer when the
    // 220 is read. startTls() has to drop it there; otherwise "injected" would be taken as the
    // answer to the EHLO below.
    server.send("220 go ahead\r\n250 injected\r\n");
    EXPECT_EQ(connection.readReply().code, 220);
    // The server is switched first because the client's startTls() waits for the handshake, which
    // needs a peer that is ready to answer.
    server.startTls();
    connection.startTls(true);
    connection.command("EHLO client");
    EXPECT_EQ(server.readLine(), "EHLO client");
    server.send("250 the real answer\r\n");
    EXPECT_EQ(connection.readReply().lines, QStringList{u"the real answer"_s});
}

TEST_F(SmtpTlsTest, OpportunisticUpgradeAcceptsAnUnknownAuthorityAndAnotherHostName)
{
    // A relay reached by its address whose certificate names its host: still encrypted.
    for (const QString &host : {u"localhost"_s, u"127.0.0.1"_s}) {
        SCOPED_TRACE(host.toStdString());
        LineServer relay;
        ASSERT_TRUE(relay.setIdentity(certificates.certificateFile(), certificates.keyFile()));
        SmtpConnection connection({5000, 2000});
        connection.setTls(trusting(false));
        connection.open(host, relay.serverPort(), false);
        ASSERT_TRUE(waitFor([&] { return relay.client() != nullptr; }));
        relay.startTls();
        // The false asks for encryption without insisting on a verified server, where the test
        // above passes true. The same certificate, from an authority unknown here, is therefore
        // accepted under both host names.
        connection.startTls(false);
        EXPECT_TRUE(connection.isEncrypted());
        connection.command("NOOP");
        EXPECT_EQ(relay.readLine(), "NOOP");
    }
}
