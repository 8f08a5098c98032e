#include "mime/RawMessage.h"
#include "channels/ChannelError.h"
#include "mime/LocalAddress.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace parcelwick::channels;
using namespace parcelwick::mime;

using namespace Qt::StringLiterals;

namespace {
const MailAddress Configured{u"Parcelwick"_s, u"sender@example.com"_s};

QByteArray sentData(const RawMessage &message)
{
    QByteArray out;
    message.writeData([&out](const QByteArray &chunk) { out += chunk; });
    return out;
}
} // namespace

// A message piped in with LF ends, a folded Bcc, no Date or Message-ID, 8-bit bytes that are
// not UTF-8 and a lone dot: it goes out with CRLF ends, the Bcc gone, Date, Message-ID and From
// added on top, the body's bytes unchanged and the dot doubled only on the wire.
TEST(RawMessage, IsSentAsGivenWithOnlyWhatTheWireNeeds)
{
    const QByteArray given = "To: Ann <ann@example.com>\n"
                             "Bcc: hidden@example.com,\n"
                             "  other@example.com\n"
                             "Subject: Report\n"
                             "\n"
                             "Caf\xe9 \xff\xfe bytes\n"
                             ".\n"
                             "..two\n"
                             "last line without end";
    RawMessage message(given, MailEnvelope{{}, {u"ann@example.com"_s, u"hidden@example.com"_s}}, Configured,
                       QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC));
    const QByteArray data = message.data();
    const qsizetype bodyStart = data.indexOf("\r\n\r\n") + 4;
    const QByteArray header = data.left(bodyStart);
    EXPECT_TRUE(header.startsWith("Date: Wed, 16 Dec 2026 12:00:00 +0000\r\nMessage-ID: <")) << header.toStdString();
    EXPECT_TRUE(
        header.contains("@example.com>\r\nFrom: Parcelwick <sender@example.com>\r\nTo: Ann <ann@example.com>\r\n"
                        "Subject: Report\r\n\r\n"))
        << header.toStdString();
    EXPECT_FALSE(header.contains("Bcc") || header.contains("other@example.com"));
    EXPECT_EQ(data.mid(bodyStart), "Caf\xe9 \xff\xfe bytes\r\n.\r\n..two\r\nlast line without end\r\n");
    EXPECT_EQ(sentData(message).mid(bodyStart), "Caf\xe9 \xff\xfe bytes\r\n..\r\n...two\r\nlast line without end\r\n");
    EXPECT_EQ(message.transferSize(), sentData(message).size());     // what SIZE= declares
    EXPECT_EQ(message.envelope().mailFrom, u"sender@example.com"_s); // no -f: the configured sender
    EXPECT_EQ(RawMessage::headerValue(given, "subject"), "Report");
    EXPECT_EQ(RawMessage::headerValue(given, "bcc"), "hidden@example.com,  other@example.com");

    // 8BITMIME is declared only when the server offers it; the message goes either way.
    message.adaptTo(true, false);
    EXPECT_EQ(message.mailParameters(), " BODY=8BITMIME");
    message.adaptTo(false, false);
    EXPECT_EQ(message.mailParameters(), "");
}

// Whatever form a blind copy field takes (the obsolete blank before the colon, any case, folded,
// Resent-Bcc), it goes with its continuation lines, and the header goes on after it.
TEST(RawMessage, EveryFormOfABlindCopyFieldIsRemoved)
{
    const QByteArray top =
        "From: a@example.org\r\nDate: Tue, 15 Dec 2026 10:00:00 +0100\r\nMessage-ID: <1@example.org>\r\n";
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"Bcc : s@example.org\r\nSubject: s\r\n\r\nb\r\n", "Subject: s\r\n\r\nb\r\n"},
        {"BCC\t:\n s@example.org\nResent-Bcc: r@example.org,\n\tr2@example.org\nResent-To: t@example.org\n"
         "Subject: s\n\nb\n",
         "Resent-To: t@example.org\r\nSubject: s\r\n\r\nb\r\n"},
        {"bcc:s@example.org\r\n\r\nBcc: in the body\r\n", "\r\nBcc: in the body\r\n"},
        {"Bccs: kept\r\nX-Bcc: kept\r\n\r\n", "Bccs: kept\r\nX-Bcc: kept\r\n\r\n"},
    };
    for (const auto &[given, kept] : cases) {
        SCOPED_TRACE(given.toStdString());
        RawMessage message(top + given, MailEnvelope{{}, {u"ann@example.com"_s}}, Configured);
        EXPECT_EQ(message.data(), top + kept);
    }
    EXPECT_EQ(RawMessage::headerValue("Bcc : x\nSubject\t: Hi\n\n", "subject"), "Hi");
}

TEST(RawMessage, AMessageWithItsOwnHeaderFieldsAndCrlfEndsIsLeftAlone)
{
    const QByteArray given = "From: Bob <bob@example.org>\r\nDate: Tue, 15 Dec 2026 10:00:00 +0100\r\n"
                             "Message-ID: <1@example.org>\r\nSubject: x\r\n\r\nplain\r\n";
    RawMessage message(given, MailEnvelope{u"bob@example.org"_s, {u"ann@example.com"_s}}, Configured);
    EXPECT_EQ(message.data(), given);
    EXPECT_EQ(message.envelope().mailFrom, u"bob@example.org"_s);
    message.adaptTo(true, true);
    EXPECT_EQ(message.mailParameters(), ""); // 7-bit, ASCII addresses: nothing to declare

    RawMessage international(given, MailEnvelope{{}, {u"zażółć@example.com"_s}}, Configured);
    international.adaptTo(true, true);
    EXPECT_EQ(international.mailParameters(), " SMTPUTF8");
}

TEST(RawMessage, AnEnvelopeThatCannotBeSentIsRefusedForGood)
{
    const QStringList bad[] = {{}, {u"ann@example.com\r\nRSET"_s}, {u"<ann@example.com>"_s}, {u"a b@example.com"_s}};
    for (const QStringList &recipients : bad) {
        try {
            RawMessage message("Subject: x\n\nbody\n", MailEnvelope{{}, recipients}, Configured);
            ADD_FAILURE() << recipients.join(u',').toStdString();
        } catch (const ChannelError &e) {
            EXPECT_EQ(e.kind(), ChannelError::Kind::Permanent);
        }
    }
    // A blank in a quoted local part is part of the address, which goes out as given.
    const RawMessage quoted("Subject: x\n\nbody\n", MailEnvelope{{}, {u"\"a b\"@example.com"_s}}, Configured);
    EXPECT_EQ(quoted.envelope().rcptTo, QStringList{u"\"a b\"@example.com"_s});
}

// Which From: fields and envelope senders become the account's, and how the original is kept.
TEST(RawMessage, LocalSendersBecomeTheAccountsAddress)
{
    const QString host = localHostName().section(u'.', 0, 0);
    struct Case {
        const char *name;
        QByteArray from; // the From: field's value as handed over
        SenderRewrite::From mode;
        QByteArray expected; // the From: line that goes out
    };
    const Case cases[] = {
        {"a name in a comment", "root (Cron Daemon)", SenderRewrite::From::Local,
         "From: Cron Daemon (root@" + host.toUtf8() + ") <sender@example.com>"},
        {"a bare local name", "backup@localhost", SenderRewrite::From::Local,
         "From: (backup@localhost) <sender@example.com>"},
        {"a display name that needs quoting", "\"Doe, J.\" <jd@localhost>", SenderRewrite::From::Local,
         "From: \"Doe, J.\" (jd@localhost) <sender@example.com>"},
        {"encoded words stay as they are", "=?utf-8?b?WmHFvMOzxYLEhw==?= <root>", SenderRewrite::From::Local,
         "From: =?utf-8?b?WmHFvMOzxYLEhw==?= (root@" + host.toUtf8() + ") <sender@example.com>"},
        {"an address elsewhere, by default", "Ann <ann@example.org>", SenderRewrite::From::Local,
         "From: Ann <ann@example.org>"},
        {"an address elsewhere, always", "Ann <ann@example.org>", SenderRewrite::From::Always,
         "From: Ann (ann@example.org) <sender@example.com>"},
        {"the account's own address", "Me <SENDER@example.com>", SenderRewrite::From::Always,
         "From: Me <SENDER@example.com>"},
        {"never", "root", SenderRewrite::From::Never, "From: root"},
        {"two mailboxes are left alone", "root, ann@example.org", SenderRewrite::From::Always,
         "From: root, ann@example.org"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SenderRewrite rewrite;
        rewrite.from = c.mode;
        const RawMessage message("From: " + c.from + "\nSubject: x\n\nbody\n", MailEnvelope{{}, {u"ann@example.com"_s}},
                                 Configured, QDateTime::currentDateTime(), rewrite);
        EXPECT_TRUE(message.data().contains(QByteArray("\r\n" + c.expected + "\r\nSubject: x\r\n")))
            << message.data().toStdString();
    }

    // The envelope: a local sender or none is the account's; "<>" stays the null sender.
    SenderRewrite local;
    local.localEnvelope = true;
    const auto sender = [&](const QString &given, const SenderRewrite &rewrite) {
        return RawMessage("Subject: x\n\nbody\n", MailEnvelope{given, {u"ann@example.com"_s}}, Configured,
                          QDateTime::currentDateTime(), rewrite)
            .envelope()
            .mailFrom;
    };
    EXPECT_EQ(sender(u"root"_s, local), u"sender@example.com"_s);
    EXPECT_EQ(sender(u"root@"_s + host, local), u"sender@example.com"_s);
    EXPECT_EQ(sender(u""_s, local), u"sender@example.com"_s);
    EXPECT_EQ(sender(u"<>"_s, local), u""_s);
    EXPECT_EQ(sender(u"robot@example.org"_s, local), u"robot@example.org"_s);
    EXPECT_EQ(sender(u"root"_s, SenderRewrite{}), u"root"_s);
    SenderRewrite account = local;
    account.envelopeFromAccount = true;
    EXPECT_EQ(sender(u"robot@example.org"_s, account), u"sender@example.com"_s);
}
