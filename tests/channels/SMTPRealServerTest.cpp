/*
 * Sends mail through the SMTP client to a server started for the test, then checks what arrived.
 * The server gets the certificates, a mode word and an output path; it leaves the message at that
 * path and the envelope and MAIL options in siblings ending in .envelope and .options. Tests that
 * go through TSMTPTransfer start the server first, since its port must go into the settings file,
 * then build the sender on the same directory, send, and read back the log and the server's files.
 * Where the MIME structure matters, a Python script turns the message into JSON.
 */
#include "mime/RawMessage.h"
#include "smtp/SMTPTransfer.h"
#include "smtp/SmtpSession.h"

#include "MailRow.h"
#include "support/AioSmtpServer.h"
#include "support/Files.h"
#include "support/LogFile.h"
#include "support/ProgramRun.h"
#include "support/TestAccount.h"
#include "support/TestCertificates.h"
#include "support/Wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parcelwick::channels;
using namespace parcelwick::mime;
using namespace parcelwick::smtp;

using namespace Qt::StringLiterals;

namespace {
// The subject has letters outside ASCII, so it has to survive header encoding and decoding for the
// subject check to hold. The attachments are paths joined by semicolons; an empty string sends
// none.
QueuedMessage row(const QString &attachments)
{
    return MailRow(u"Ann <ann@example.com>"_s, u"Zażółć: invoice"_s, u"<p>See the files.</p>"_s, attachments);
}

} // namespace

// The parameter chooses how TLS starts: true for TLS from the first byte, false for a plain
// greeting followed by STARTTLS.
class SMTPRealServerTest : public ::testing::TestWithParam<bool> {};

TEST_P(SMTPRealServerTest, DeliversHtmlWithAttachmentsOverTlsWithAuthPlain)
{
    const bool implicitTls = GetParam();
    QTemporaryDir dir;
    TestCertificates certificates(u"localhost"_s);
    ASSERT_TRUE(certificates.isValid()) << certificates.error().toStdString();
    const QString out = dir.filePath(u"received.eml"_s);
    // The server's mode and the account's flag below both come from implicitTls. If they
    // disagreed, one side would begin a handshake while the other spoke plain text.
    AioSmtpServer server(certificates, implicitTls ? u"implicit"_s : u"starttls"_s, out);
    // A server that did not start shows as port 0; stopping here keeps that port out of the
    // settings.
    ASSERT_NE(server.port, 0) << server.errors().toStdString();

    QByteArray pdf = "%PDF-1.4\n";
    // Since 7 shares no factor with 256, i * 7 runs through all 256 byte values (0, 7, 14, ...,
    // and at i = 37 it wraps from 259 to 3). The attachment thus holds NUL, CR, LF and bytes above
    // 127, which a text-minded encoder would damage.
    for (int i = 0; i < 5000; ++i)
        pdf.append(char(i * 7));
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010806000000");
    ASSERT_TRUE(writeFile(dir.filePath(u"invoice.pdf"_s), pdf));
    ASSERT_TRUE(writeFile(dir.filePath(u"logo.png"_s), png));
    configureTestAccount(dir.path(), u"localhost"_s, server.port, implicitTls, certificates.caFile());
    TSMTPTransfer sender(dir.path(), {10000, 10000});
    // The order of the paths decides the order of the parts: the PDF is expected at index 1 and
    // the PNG at index 2.
    const QString attachments = dir.filePath(u"invoice.pdf"_s) + u';' + dir.filePath(u"logo.png"_s);
    EXPECT_TRUE(sender.SendMail(row(attachments)));
    const auto log = LogFile(logFilePath(dir.path())).rows(u"SELECT status, text FROM LOGS"_s);
    // One send gives one row, whatever the number of files. The assertion also guards the index
    // below, where column 1 is the text.
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0][1].toString().toStdString(), "Poprawnie wysłano e-mail do: Ann <ann@example.com>");

    EXPECT_EQ(readFile(out + u".envelope"_s), "sender@example.com\nann@example.com");
    const ProgramResult parsed =
        runProgram(u"/usr/bin/python3"_s, {QStringLiteral(PARCELWICK_CHANNELS_TESTS_DIR "/mime_inspect.py"), out}, {});
    // If the script fails, its output is no JSON and the object is empty. The lookups then yield
    // empty values, and the size check on parts stops the test before they are indexed.
    const QJsonObject message = QJsonDocument::fromJson(parsed.standardOutput.toUtf8()).object();
    EXPECT_EQ(message[u"subject"_s].toString(), u"Zażółć: invoice"_s);
    const QJsonObject tree = message[u"tree"_s].toObject();
    EXPECT_EQ(tree[u"type"_s].toString(), u"multipart/alternative"_s);
    // Alternatives run from plainest to richest, so the version that carries the files is the
    // second one.
    const QJsonObject related = tree[u"parts"_s].toArray().at(1).toObject();
    EXPECT_EQ(related[u"type"_s].toString(), u"multipart/related"_s);
    const QJsonArray parts = related[u"parts"_s].toArray();
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[1].toObject()[u"type"_s].toString(), u"application/pdf"_s);
    EXPECT_EQ(parts[1].toObject()[u"disposition"_s].toString(), u"attachment"_s);
    EXPECT_EQ(QByteArray::fromBase64(parts[1].toObject()[u"data"_s].toString().toLatin1()), pdf);
    EXPECT_EQ(parts[2].toObject()[u"type"_s].toString(), u"image/png"_s);
    // Both files came from the same list, yet the picture is inline and the PDF an attachment: the
    // disposition follows from the file, not from the row.
    EXPECT_EQ(parts[2].toObject()[u"disposition"_s].toString(), u"inline"_s);
    EXPECT_EQ(QByteArray::fromBase64(parts[2].toObject()[u"data"_s].toString().toLatin1()), png);
}

INSTANTIATE_TEST_SUITE_P(ImplicitAndStartTls, SMTPRealServerTest, ::testing::Values(true, false));

// The authority is in the settings, so the host name is what the client has to object to.
TEST(SMTPRealServer, CertificateForAnotherHostFailsWithALoggedTlsError)
{
    QTemporaryDir dir;
    TestCertificates certificates(u"localhost"_s);
    ASSERT_TRUE(certificates.isValid()) << certificates.error().toStdString();
    AioSmtpServer server(certificates, u"implicit"_s, dir.filePath(u"received.eml"_s));
    ASSERT_NE(server.port, 0) << server.errors().toStdString();
    // The certificate names localhost only.
    configureTestAccount(dir.path(), u"127.0.0.1"_s, server.port, true, certificates.caFile());
    TSMTPTransfer sender(dir.path(), {10000, 10000});
    EXPECT_FALSE(sender.SendMail(row(QString())));
    const auto log = LogFile(logFilePath(dir.path())).rows(u"SELECT status, text FROM LOGS"_s);
    ASSERT_EQ(log.size(), 1);
    const QString text = log[0][1].toString();
    // The start of the text is pinned, with the host as configured; the reason that follows is
    // left open.
    EXPECT_TRUE(text.startsWith(u"Niepowodzenie wysyłki e-mail: ERROR: TLS certificate of 127.0.0.1 not accepted"_s))
        << text.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath(u"received.eml"_s)));
}

// A server that takes only a client certificate of its authority: refused without one, the
// mail delivered with it.
TEST(SMTPRealServer, AServerRequiringAClientCertificateTakesMailOnlyWithIt)
{
    QTemporaryDir dir;
    TestCertificates certificates(u"localhost"_s);
    ASSERT_TRUE(certificates.isValid()) << certificates.error().toStdString();
    const QString out = dir.filePath(u"received.eml"_s);
    AioSmtpServer server(certificates, u"clientcert"_s, out);
    ASSERT_NE(server.port, 0) << server.errors().toStdString();
    configureTestAccount(dir.path(), u"localhost"_s, server.port, true, certificates.caFile());
    {
        // The block saves the settings and lets go of them before a sender is built on the same
        // directory.
        TMailConfig config(settingsFilePath(dir.path()));
        config.setSMTPUser({}); // the certificate is the whole credential
        config.setSMTPPass({});
        config.Save();
    }
    EXPECT_FALSE(TSMTPTransfer(dir.path(), {10000, 10000}).SendMail(row(QString())));
    // With no file left by the first attempt, the envelope read at the end must come from the
    // second.
    EXPECT_FALSE(QFile::exists(out));
    {
        TMailConfig config(settingsFilePath(dir.path()));
        // Both are needed: the certificate is shown to the server, and the key proves that the
        // client owns it.
        config.setTLSCertFile(certificates.clientCertificateFile());
        config.setTLSKeyFile(certificates.clientKeyFile());
        config.Save();
    }
    EXPECT_TRUE(TSMTPTransfer(dir.path(), {10000, 10000}).SendMail(row(QString())));
    EXPECT_EQ(readFile(out + u".envelope"_s), "sender@example.com\nann@example.com");
}

// A server that offers SMTPUTF8 gets addresses outside ASCII as they are, declared with SMTPUTF8;
// the size and the 8-bit body are declared as it announces SIZE and 8BITMIME.
TEST(SMTPRealServer, AddressesOutsideAsciiGoWithSmtpUtf8WhereTheServerOffersIt)
{
    QTemporaryDir dir;
    TestCertificates certificates(u"localhost"_s);
    ASSERT_TRUE(certificates.isValid()) << certificates.error().toStdString();
    const QString out = dir.filePath(u"received.eml"_s);
    AioSmtpServer server(certificates, u"utf8"_s, out);
    ASSERT_NE(server.port, 0) << server.errors().toStdString();

    // The bytes are already UTF-8 and go out unencoded, which is why BODY=8BITMIME is expected.
    // The last line is a lone dot, which needs doubling on the wire or it would end the message
    // early.
    RawMessage mail("Subject: Caf\xc3\xa9\r\n\r\nZa\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87\r\n.\r\n",
                    MailEnvelope{u"zo\u00eb@example.com"_s, {u"j\u00f6rg@b\u00fccher.example"_s, u"ann@example.com"_s}},
                    MailAddress{u"Parcelwick"_s, u"sender@example.com"_s});
    SmtpConnection line({10000, 10000});
    const SmtpAccount relay{u"127.0.0.1"_s, server.port, {}, {}, false, {}};
    // This test works below TSMTPTransfer, without settings or log, so a failure arrives as an
    // exception. Catching it adds the server's own errors to the report.
    try {
        deliverMail(line, relay, mail);
    } catch (const ChannelError &e) {
        ADD_FAILURE() << e.text().toStdString() << server.errors().toStdString();
    }
    EXPECT_EQ(QString::fromUtf8(readFile(out + u".envelope"_s)),
              u"zo\u00eb@example.com\nj\u00f6rg@b\u00fccher.example\nann@example.com"_s);
    // The size is taken from the message itself, so the expected text stays right when the body
    // changes.
    EXPECT_EQ(readFile(out + u".options"_s),
              "SIZE=" + QByteArray::number(mail.transferSize()) + " BODY=8BITMIME SMTPUTF8");
}

// A queued e-mail with addresses outside ASCII, through a real server with and without SMTPUTF8:
// offered, it goes to every address as written, declared with SMTPUTF8; not offered, the domain
// goes in its ACE form and the recipient whose part before "@" is not ASCII is refused for good
// while the others get the message, which then has left for everyone who can take it.
TEST(SMTPRealServer, AQueuedMessageWithAddressesOutsideAsciiGoesAsTheServerTakesIt)
{
    using Verdict = RecipientOutcome::Verdict;
    const struct {
        const char *mode;
        QString envelope;
        bool smtpUtf8Declared;
        QJsonArray to;
        QJsonArray groups;
        QList<Verdict> verdicts; // of ann, then of Jörg
    } cases[] = {
        {"utf8",
         u"sender@example.com\nann@b\u00fccher.example\nj\u00f6rg@example.com"_s,
         true,
         {QJsonArray({u""_s, u"ann@b\u00fccher.example"_s}), QJsonArray({u"J\u00f6rg"_s, u"j\u00f6rg@example.com"_s})},
         {},
         {Verdict::Delivered, Verdict::Delivered}},
        {"relay",
         u"sender@example.com\nann@xn--bcher-kva.example"_s,
         false,
         {QJsonArray({u""_s, u"ann@xn--bcher-kva.example"_s})},
         {u"J\u00f6rg <j\u00f6rg@example.com>"_s},
         {Verdict::Delivered, Verdict::RefusedForGood}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        QTemporaryDir dir;
        TestCertificates certificates(u"localhost"_s);
        ASSERT_TRUE(certificates.isValid()) << certificates.error().toStdString();
        const QString out = dir.filePath(u"received.eml"_s);
        AioSmtpServer server(certificates, QString::fromLatin1(c.mode), out);
        ASSERT_NE(server.port, 0) << server.errors().toStdString();
        configureTestAccount(dir.path(), u"127.0.0.1"_s, server.port);
        {
            TMailConfig config(settingsFilePath(dir.path()));
            config.setSMTPUser({}); // a relay that takes mail without a login
            config.setSMTPPass({});
            config.Save();
        }
        const AttemptResult result =
            TSMTPTransfer(dir.path(), {10000, 10000})
                .deliver(MailRow(u"ann@b\u00fccher.example, J\u00f6rg <j\u00f6rg@example.com>"_s, u"Hi"_s,
                                 u"<p>Hello</p>"_s));
        // True in both cases: a recipient refused for good leaves nobody waiting.
        EXPECT_TRUE(result.delivered) << result.text.toStdString() << server.errors().toStdString();
        QList<Verdict> verdicts;
        // Collects verdicts by address as written, ann first, so the order of the outcomes does
        // not matter. A missing or doubled outcome changes the length of the list and fails the
        // comparison.
        for (const QString &recipient : {u"ann@b\u00fccher.example"_s, u"j\u00f6rg@example.com"_s}) {
            for (const RecipientOutcome &outcome : result.recipients) {
                if (outcome.recipient == recipient)
                    verdicts << outcome.verdict;
            }
        }
        EXPECT_EQ(verdicts, c.verdicts);
        EXPECT_EQ(QString::fromUtf8(readFile(out + u".envelope"_s)), c.envelope);
        EXPECT_EQ(readFile(out + u".options"_s).contains("SMTPUTF8"), c.smtpUtf8Declared);

        const ProgramResult parsed = runProgram(
            u"/usr/bin/python3"_s, {QStringLiteral(PARCELWICK_CHANNELS_TESTS_DIR "/mime_inspect.py"), out}, {});
        const QJsonObject message = QJsonDocument::fromJson(parsed.standardOutput.toUtf8()).object();
        EXPECT_EQ(message[u"to"_s].toArray(), c.to) << parsed.standardOutput.toStdString();
        QJsonArray groups;
        // Folding may put extra white space into a long header; simplified() reduces it to single
        // spaces before comparing.
        for (const QJsonValue &group : message[u"toGroups"_s].toArray())
            groups.append(group.toString().simplified());
        EXPECT_EQ(groups, c.groups);
    }
}
