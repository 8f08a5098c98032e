#include "channels/SmtpSession.h"
#include "channels/AddressList.h"
#include "channels/ChannelError.h"
#include "channels/MimeMessage.h"

#include "support/ScriptedSmtpServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using Step = ScriptedSmtpServer::Step;

namespace {
const QByteArray Ehlo = "250-test.example\r\n250-AUTH PLAIN LOGIN CRAM-MD5\r\n250 8BITMIME\r\n";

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

SmtpAccount account(const ScriptedSmtpServer &server, const QString &user = u"user"_s)
{
    return SmtpAccount{u"127.0.0.1"_s, server.serverPort(), user, u"secret"_s, false, u"client.example"_s};
}

// Runs one delivery; returns the error text, empty on success.
QString deliver(MimeMessage mail, const SmtpAccount &settings)
{
    SmtpConnection line({5000, 500});
    try {
        deliverMail(line, settings, mail);
        return {};
    } catch (const ChannelError &e) {
        return e.text();
    }
}
} // namespace

TEST(SmtpSession, PlainFromAListOfThreeRecipientsWithMixedSeparators)
{
    ScriptedSmtpServer server(
        "220 ready\r\n", QList<Step>{{"EHLO client.example", Ehlo}, {"AUTH PLAIN ", "235 ok\r\n"}} + transaction(3));
    const QString error = deliver(message(u"a@example.com, Bob <b@example.com>; c@example.com"_s), account(server));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
    EXPECT_TRUE(server.commands.contains("AUTH PLAIN " + QByteArray("\0user\0secret", 12).toBase64()));
    const QList<QByteArray> rcpts = {"RCPT TO:<a@example.com>", "RCPT TO:<b@example.com>", "RCPT TO:<c@example.com>"};
    EXPECT_EQ(server.commands.mid(3, 3), rcpts);
    EXPECT_TRUE(server.messageEnded);
    EXPECT_TRUE(server.message.contains("Subject: Subject\r\n"));
}

TEST(SmtpSession, AuthenticationChoicesAndFailures)
{
    const struct {
        const char *what;
        QByteArray ehlo;
        QList<Step> auth;
        QString user;
        QString error; // empty: delivered
    } cases[] = {
        {"LOGIN from AUTH=",
         "250-test\r\n250 AUTH=LOGIN\r\n",
         {{"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"}, {"dXNlcg==", "334 UGFzc3dvcmQ6\r\n"}, {"c2VjcmV0", "235 ok\r\n"}},
         u"user"_s,
         {}},
        {"PLAIN refused, LOGIN accepted",
         Ehlo,
         {{"AUTH PLAIN", "535 no plain\r\n"},
          {"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"},
          {"dXNlcg==", "334 UGFzc3dvcmQ6\r\n"},
          {"c2VjcmV0", "235 ok\r\n"}},
         u"user"_s,
         {}},
        {"every mechanism refused: the first refusal",
         "250-test\r\n250 AUTH PLAIN LOGIN\r\n",
         {{"AUTH PLAIN", "535 first\r\n"}, {"AUTH LOGIN", "535 second\r\n"}},
         u"user"_s,
         u"535 first"_s},
        // A relay without login takes the mail from an account without a user name.
        {"no AUTH line, empty user", "250 test\r\n", {}, QString(), {}},
        {"no AUTH line, user set", "250 test\r\n", {}, u"user"_s, u"offers no login"_s},
        {"AUTH of none of ours, empty user",
         "250-test\r\n250 AUTH GSSAPI\r\n",
         {},
         QString(),
         u"does not support AUTH"_s},
        {"only PLAIN with an empty user", "250-test\r\n250 AUTH PLAIN\r\n", {}, QString(), u"not ready"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QList<Step> steps{{"EHLO", c.ehlo}};
        steps += c.auth;
        if (c.error.isEmpty())
            steps += transaction(1);
        ScriptedSmtpServer server("220 ready\r\n", steps);
        const QString error = deliver(message(u"a@example.com"_s), account(server, c.user));
        if (c.error.isEmpty())
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        else
            EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
        EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
    }
}

TEST(SmtpSession, UnreadableAttachmentAbandonsTheMessageWithoutTheFinalDot)
{
    QTemporaryDir dir;
    ScriptedSmtpServer server("220 ready\r\n",
                              QList<Step>{{"EHLO", Ehlo}, {"AUTH PLAIN", "235 ok\r\n"}} + transaction(1));
    const QString error = deliver(message(u"a@example.com"_s, {dir.filePath(u"missing.pdf"_s)}), account(server));
    EXPECT_TRUE(error.contains(u"missing.pdf"_s)) << error.toStdString();
    EXPECT_FALSE(server.messageEnded);
    EXPECT_FALSE(server.commands.contains("QUIT"));
}

TEST(SmtpSession, RefusedRecipientAndSilentServerFail)
{
    {
        ScriptedSmtpServer server("220 ready\r\n", {{"EHLO", Ehlo},
                                                    {"AUTH PLAIN", "235 ok\r\n"},
                                                    {"MAIL FROM", "250 ok\r\n"},
                                                    {"RCPT TO", "550 no such user\r\n"}});
        EXPECT_EQ(deliver(message(u"a@example.com"_s), account(server)), u"550 no such user"_s);
        // The session is ended as it should be, not dropped.
        EXPECT_EQ(server.commands.last(), "QUIT");
    }
    {
        ScriptedSmtpServer silent(QByteArray(), {});
        const QString error = deliver(message(u"a@example.com"_s), account(silent));
        EXPECT_TRUE(error.contains(u"No answer"_s)) << error.toStdString();
    }
}

TEST(SmtpSession, PortUsesItsLow16Bits)
{
    EXPECT_EQ(smtpPort(65561), std::optional<quint16>(25));
    EXPECT_EQ(smtpPort(587), std::optional<quint16>(587));
    EXPECT_FALSE(smtpPort(0).has_value());
    EXPECT_FALSE(smtpPort(65536).has_value());
}
