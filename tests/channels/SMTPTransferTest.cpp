#include "channels/SMTPTransfer.h"
#include "log/ISQLiteLogger.h"

#include "MailRow.h"
#include "support/LogFile.h"
#include "support/ScriptedSmtpServer.h"
#include "support/TestAccount.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using Step = ScriptedSmtpServer::Step;

namespace {
QueuedMessage row(const QString &adresat, const QString &attachments = {})
{
    return MailRow(adresat, u"Invoice"_s, u"<p>Body</p>"_s, attachments);
}

class SMTPTransferTest : public ::testing::Test {
protected:
    void configure(quint16 port) { configureTestAccount(dir.path(), u"127.0.0.1"_s, port); }
    // status and text of every log row, in order
    QList<QVariantList> logRows() const
    {
        return LogFile(logFilePath(dir.path())).rows(u"SELECT msgtype, status, text FROM LOGS ORDER BY id"_s);
    }
    QTemporaryDir dir;
};

const QList<Step> Accepting = {{"EHLO", "250-test\r\n250 AUTH PLAIN\r\n"},
                               {"AUTH PLAIN", "235 ok\r\n"},
                               {"MAIL FROM:<sender@example.com>", "250 ok\r\n"},
                               {"RCPT TO:<ann@example.com>", "250 ok\r\n"},
                               {"DATA", "354 go on\r\n"},
                               {".", "250 queued\r\n"},
                               {"QUIT", "221 bye\r\n"}};
} // namespace

TEST_F(SMTPTransferTest, EachAttemptWritesOneLogRow)
{
    {
        ScriptedSmtpServer server("220 ready\r\n", Accepting);
        configure(server.serverPort());
        TSMTPTransfer sender(dir.path(), {5000, 2000});
        EXPECT_TRUE(sender.SendMail(row(u"Ann <ann@example.com>"_s)));
        EXPECT_TRUE(server.messageEnded);
    }
    {
        ScriptedSmtpServer server("220 ready\r\n", {{"EHLO", "250-test\r\n250 AUTH PLAIN\r\n"},
                                                    {"AUTH PLAIN", "535 5.7.8 credentials refused\r\n"}});
        configure(server.serverPort());
        TSMTPTransfer sender(dir.path(), {5000, 2000});
        EXPECT_FALSE(sender.SendMail(row(u"ann@example.com"_s)));
    }
    {
        // A missing attachment: the message is abandoned before its final "." and logged once.
        ScriptedSmtpServer server("220 ready\r\n", Accepting);
        configure(server.serverPort());
        TSMTPTransfer sender(dir.path(), {5000, 2000});
        EXPECT_FALSE(sender.SendMail(row(u"ann@example.com"_s, dir.filePath(u"missing.pdf"_s))));
        EXPECT_FALSE(server.messageEnded);
    }
    {
        // A recipient with a line break never reaches a server.
        TSMTPTransfer sender(dir.path(), {5000, 2000});
        EXPECT_FALSE(sender.SendMail(row(u"ann@example.com\r\nRCPT TO:<eve@example.com>"_s)));
    }
    const auto rows = logRows();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0], (QVariantList{0, int(statOK), u"Poprawnie wysłano e-mail do: Ann <ann@example.com>"_s}));
    EXPECT_EQ(rows[1],
              (QVariantList{0, int(statERR), u"Niepowodzenie wysyłki e-mail: ERROR: 535 5.7.8 credentials refused"_s}));
    EXPECT_EQ(rows[2][1].toInt(), int(statERR));
    EXPECT_TRUE(rows[2][2].toString().contains(u"missing.pdf"_s)) << rows[2][2].toString().toStdString();
    EXPECT_EQ(rows[3][1].toInt(), int(statERR));
    EXPECT_TRUE(rows[3][2].toString().startsWith(u"Niepowodzenie wysyłki e-mail: ERROR: "_s));
}
