/*
 * Checks the sender's results, log rows and commands against servers that follow a script. A
 * script is a greeting and a list of steps, each pairing the opening of an expected client line
 * with the reply; the server records the commands, whether the message was ended, and a mismatch.
 * A test starts the server, writes its port into the settings with configure(), then builds a
 * sender on the same directory. Sends within a test share that directory, so their log rows add
 * up. The OAuth 2.0 tests add a local token endpoint and a token store shared by the whole
 * process, which has to be cleared between tests.
 */
#include "smtp/SMTPTransfer.h"
#include "log/ISQLiteLogger.h"
#include "log/LogError.h"
#include "oauth/OAuthToken.h"

#include "MailRow.h"
#include "support/Files.h"
#include "support/LogFile.h"
#include "support/OAuthTokenEndpoint.h"
#include "support/ScriptedSmtpServer.h"
#include "support/TestAccount.h"

#include <QTemporaryDir>

#include <functional>

#include <algorithm>

#include <gtest/gtest.h>

using namespace parcelwick::log;
using namespace parcelwick::oauth;
using namespace parcelwick::channels;

using namespace Qt::StringLiterals;
using Step = ScriptedSmtpServer::Step;

namespace {
QueuedMessage row(const QString &adresat, const QString &attachments = {})
{
    return MailRow(adresat, u"Invoice"_s, u"<p>Body</p>"_s, attachments);
}

// Holds the one directory where a test's settings and log live. Calling configure() again points
// the same account at another server while the earlier log rows stay.
class SMTPTransferTest : public ::testing::Test {
protected:
    // The scripted servers speak plain text, and the account logs in without TLS.
    void configure(quint16 port) { configureTestAccount(dir.path(), u"127.0.0.1"_s, port); }
    // status and text of every log row, in order
    QList<QVariantList> logRows() const
    {
        // By index, column 0 is msgtype, 1 is status and 2 is text. Sorting by id keeps the rows
        // in the order of the attempts, so last() is the latest one.
        return LogFile(logFilePath(dir.path())).rows(u"SELECT msgtype, status, text FROM LOGS ORDER BY id"_s);
    }
    QTemporaryDir dir;
};

// A whole successful session in protocol order. EHLO and AUTH must stay the first two steps,
// because acceptingWith() replaces them by index.
const QList<Step> Accepting = {{"EHLO", "250-test\r\n250 AUTH PLAIN\r\n"},
                               {"AUTH PLAIN", "235 ok\r\n"},
                               {"MAIL FROM:<sender@example.com>", "250 ok\r\n"},
                               {"RCPT TO:<ann@example.com>", "250 ok\r\n"},
                               {"DATA", "354 go on\r\n"},
                               {".", "250 queued\r\n"},
                               {"QUIT", "221 bye\r\n"}};
} // namespace

// Four attempts on one directory, with success, refused login, missing file and bad recipient in
// that order; rows[0] to rows[3] below follow it.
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
        // The script ends at the refusal. The log must carry the server's 535 line, not an error
        // from closing the session afterwards.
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
        // Sent as it stands, the line break would end the RCPT command and turn the rest of the
        // field into a second one.
        EXPECT_FALSE(sender.SendMail(row(u"ann@example.com\r\nRCPT TO:<eve@example.com>"_s)));
    }
    const auto rows = logRows();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0], (QVariantList{0, int(statOK), u"Poprawnie wysłano e-mail do: Ann <ann@example.com>"_s}));
    EXPECT_EQ(rows[1],
              (QVariantList{0, int(statERR), u"Niepowodzenie wysyłki e-mail: ERROR: 535 5.7.8 credentials refused"_s}));
    EXPECT_EQ(rows[2][1].toInt(), int(statERR));
    // The text must name the file, so that whoever reads the log knows which attachment to look
    // for.
    EXPECT_TRUE(rows[2][2].toString().contains(u"missing.pdf"_s)) << rows[2][2].toString().toStdString();
    EXPECT_EQ(rows[3][1].toInt(), int(statERR));
    EXPECT_TRUE(rows[3][2].toString().startsWith(u"Niepowodzenie wysyłki e-mail: ERROR: "_s));
}

// One attempt answers with one value: whether the message went out, the failure kind, the text of
// its log row, and what became of each recipient. The accepted recipient gets the message, the
// one refused for good is dropped, the busy one waits; the next attempt asks the busy one alone.
TEST_F(SMTPTransferTest, TheAttemptAnswersWithOneResultAndTheNextGoesToTheWaitingRecipientsAlone)
{
    // The three RCPT replies cover the three fates: 250 accepted, 550 refused for good, 451
    // refused for now. After a mixed answer the client still goes on to DATA for the accepted
    // recipient.
    ScriptedSmtpServer server("220 ready\r\n", {{"EHLO", "250-test\r\n250 AUTH PLAIN\r\n"},
                                                {"AUTH PLAIN", "235 ok\r\n"},
                                                {"MAIL FROM:", "250 ok\r\n"},
                                                {"RCPT TO:<ann@example.com>", "250 ok\r\n"},
                                                {"RCPT TO:<bob@example.com>", "550 5.1.1 no such user\r\n"},
                                                {"RCPT TO:<cy@example.com>", "451 4.2.1 try later\r\n"},
                                                {"DATA", "354 go on\r\n"},
                                                {".", "250 queued\r\n"},
                                                {"QUIT", "221 bye\r\n"}});
    configure(server.serverPort());
    // A comma and a semicolon both separate recipients, so the field gives three addresses.
    QueuedMessage message = row(u"ann@example.com, bob@example.com; cy@example.com"_s);
    const AttemptResult result = TSMTPTransfer(dir.path(), {5000, 2000}).deliver(message);
    // False although ann has the message: delivered means that nobody is left waiting, and cy
    // still is.
    EXPECT_FALSE(result.delivered);
    EXPECT_FALSE(result.escaped);
    // The waiting recipient decides the kind. Bob's permanent refusal must not make the whole
    // attempt permanent, or cy would never be asked again.
    EXPECT_EQ(result.failureKind, ChannelError::Kind::Temporary);
    EXPECT_EQ(result.text, u"Niepowodzenie wysyłki e-mail: ERROR: 451 4.2.1 try later (delivered to ann@example.com; "
                           u"refused for good: bob@example.com (550 5.1.1 no such user); waiting: cy@example.com "
                           u"(451 4.2.1 try later))"_s);
    EXPECT_EQ(logRows().last()[2].toString(), result.text);
    using Verdict = RecipientOutcome::Verdict;
    // Refusals come first because they are settled at RCPT. Ann is settled by the reply to the
    // final dot, so her outcome comes last and carries "250 queued" instead of the RCPT reply.
    const QList<std::tuple<QString, Verdict, QString>> expected = {
        {u"bob@example.com"_s, Verdict::RefusedForGood, u"550 5.1.1 no such user"_s},
        {u"cy@example.com"_s, Verdict::RefusedForNow, u"451 4.2.1 try later"_s},
        {u"ann@example.com"_s, Verdict::Delivered, u"250 queued"_s}};
    ASSERT_EQ(result.recipients.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(result.recipients[i].recipient, std::get<0>(expected[i]));
        EXPECT_EQ(result.recipients[i].verdict, std::get<1>(expected[i]));
        EXPECT_EQ(result.recipients[i].text, std::get<2>(expected[i]));
    }
    EXPECT_EQ(server.commands.count("DATA"), 1);

    ScriptedSmtpServer again("220 ready\r\n", {{"EHLO", "250-test\r\n250 AUTH PLAIN\r\n"},
                                               {"AUTH PLAIN", "235 ok\r\n"},
                                               {"MAIL FROM:", "250 ok\r\n"},
                                               {"RCPT TO:<cy@example.com>", "250 ok\r\n"},
                                               {"DATA", "354 go on\r\n"},
                                               {".", "250 queued\r\n"},
                                               {"QUIT", "221 bye\r\n"}});
    configure(again.serverPort());
    // Stands in for what the queue would have kept from the first attempt. Bob counts as done as
    // well as ann: a refusal for good is as final as a delivery.
    message.doneRecipients = {u"ann@example.com"_s, u"bob@example.com"_s};
    message.partlyDelivered = true;
    const AttemptResult last = TSMTPTransfer(dir.path(), {5000, 2000}).deliver(message);
    EXPECT_TRUE(last.delivered) << last.text.toStdString();
    // The text names cy alone, though the row's recipient field still lists all three.
    EXPECT_EQ(last.text, u"Poprawnie wysłano e-mail do: cy@example.com (delivered to cy@example.com)"_s);
    EXPECT_EQ(std::count_if(again.commands.begin(), again.commands.end(),
                            [](const QByteArray &c) { return c.startsWith("RCPT"); }),
              1);
}

// What no retry can heal fails for good when it is the message's own fault, and as an account that
// cannot be used when it is the settings'; neither reaches a server.
TEST_F(SMTPTransferTest, AFailureOfTheMessageItselfIsForGoodAndOneOfTheSettingsPausesTheAccount)
{
    // The script is empty because no case should get as far as a greeting; the server is there to
    // notice connections.
    ScriptedSmtpServer server("220 ready\r\n", {});
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] { ++connections; });
    using Kind = ChannelError::Kind;
    // inText is a fragment looked for in the result's text, so the wording around it may change
    // freely.
    const struct {
        const char *what;
        QueuedMessage message;
        QString senderEmail; // empty: the test account's
        Kind kind;
        QString inText;
    } cases[] = {
        {"a line break in the recipient field",
         row(u"ann@example.com\r\nRCPT TO:<eve@example.com>"_s),
         {},
         Kind::Permanent,
         u"line break"_s},
        {"no recipient at all", row(u" , "_s), {}, Kind::Permanent, u"no recipient"_s},
        {"a recipient that is no address",
         row(u"ann@exa mple.com"_s),
         {},
         Kind::Permanent,
         u"is not an e-mail address"_s},
        {"a control character in an address",
         row(u"Ann <ann\u0007@example.com>"_s),
         {},
         Kind::Permanent,
         u"control character"_s},
        {"an attachment that is not there",
         row(u"ann@example.com"_s, dir.filePath(u"missing.pdf"_s)),
         {},
         Kind::Permanent,
         u"missing.pdf"_s},
        {"a sender address in the settings that is none", row(u"ann@example.com"_s), u"sender@exa mple.com"_s,
         Kind::AccountUnusable, u"sender@exa mple.com"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        configure(server.serverPort());
        // Has to come after configure(), which writes the test account, and before the sender is
        // built.
        if (!c.senderEmail.isEmpty()) {
            TMailConfig config(settingsFilePath(dir.path()));
            config.setSenderEmail(c.senderEmail);
            config.Save();
        }
        const AttemptResult result = TSMTPTransfer(dir.path(), {5000, 2000}).deliver(c.message);
        EXPECT_FALSE(result.delivered);
        EXPECT_EQ(result.failureKind, c.kind);
        EXPECT_TRUE(result.text.contains(c.inText)) << result.text.toStdString();
    }
    // Counted over all the cases together. It includes the missing attachment, so the files are
    // looked at before a connection is opened.
    EXPECT_EQ(connections, 0);
}

// A recipient that an earlier version marked done with its domain in the ACE form, as it sent it,
// is not asked again now that the envelope keeps the domain as written.
TEST_F(SMTPTransferTest, ARecipientMarkedDoneInTheAceFormIsNotAskedAgain)
{
    // The script expects bob right after MAIL FROM. Asking ann again would put an unexpected RCPT
    // there and show up in mismatch.
    ScriptedSmtpServer server("220 ready\r\n", {{"EHLO", "250-test\r\n250 AUTH PLAIN\r\n"},
                                                {"AUTH PLAIN", "235 ok\r\n"},
                                                {"MAIL FROM:", "250 ok\r\n"},
                                                {"RCPT TO:<bob@example.com>", "250 ok\r\n"},
                                                {"DATA", "354 go on\r\n"},
                                                {".", "250 queued\r\n"},
                                                {"QUIT", "221 bye\r\n"}});
    configure(server.serverPort());
    QueuedMessage message = row(u"ann@b\u00fccher.example, bob@example.com"_s);
    message.doneRecipients = {u"ann@xn--bcher-kva.example"_s};
    message.partlyDelivered = true;
    const AttemptResult result = TSMTPTransfer(dir.path(), {5000, 2000}).deliver(message);
    EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
    EXPECT_TRUE(result.delivered) << result.text.toStdString();
}

// The server has the message when the log row cannot be written: the result says both, so the
// message is never sent again, and SendMail throws the log's error as it always did.
TEST_F(SMTPTransferTest, ADeliveryWhoseLogRowFailsIsDeliveredAndEscaped)
{
    // Runs one send against an accepting server with the log table gone. The two calls below
    // differ in how they send: deliver() hands the error back in its result, SendMail() throws it.
    const auto sendWithoutLog = [this](const std::function<void(TSMTPTransfer &)> &send) {
        ScriptedSmtpServer server("220 ready\r\n", Accepting);
        configure(server.serverPort());
        TSMTPTransfer sender(dir.path(), {5000, 2000});
        // Dropped after the sender is built and before it sends, so the failure falls on writing
        // the row and not on the delivery. An empty string from exec() stands for success.
        EXPECT_EQ(LogFile(logFilePath(dir.path())).exec(u"DROP TABLE LOGS"_s), QString());
        send(sender);
        EXPECT_TRUE(server.messageEnded);
    };
    sendWithoutLog([](TSMTPTransfer &sender) {
        const AttemptResult result = sender.deliver(row(u"ann@example.com"_s));
        EXPECT_TRUE(result.delivered);
        // Must be an assertion that stops: rethrowing a null exception pointer is undefined
        // behaviour.
        ASSERT_TRUE(result.escaped);
        EXPECT_THROW(std::rethrow_exception(result.escaped), LogDatabaseError);
        EXPECT_FALSE(result.text.startsWith(u"Poprawnie"_s)) << result.text.toStdString(); // the error's text
    });
    sendWithoutLog(
        [](TSMTPTransfer &sender) { EXPECT_THROW(sender.SendMail(row(u"ann@example.com"_s)), LogDatabaseError); });
}

TEST_F(SMTPTransferTest, TheConfiguredHeloNameIsSentAsItStands)
{
    ScriptedSmtpServer server("220 ready\r\n", Accepting);
    configure(server.serverPort());
    {
        TMailConfig config(settingsFilePath(dir.path()));
        config.setHeloName(u"mail.client.example"_s);
        config.Save();
    }
    TSMTPTransfer sender(dir.path(), {5000, 2000});
    EXPECT_TRUE(sender.SendMail(row(u"ann@example.com"_s)));
    // value(0) gives an empty array when no command came, so the comparison fails instead of
    // indexing past the end.
    EXPECT_EQ(server.commands.value(0), "EHLO mail.client.example");
}

namespace {
// The secrets of the OAuth 2.0 tests all hold one of these; none may ever be printed.
bool holdsSecret(const QString &text)
{
    // The checks for leaked secrets recognise these fragments and nothing else; a new test secret
    // must contain one of them to be noticed.
    return text.contains(u"-Secret-"_s) || text.contains(u"at-Token"_s);
}

// The exact line expected for OAUTHBEARER, with fields split by 0x01 bytes and closed by two of
// them. The port is part of the message, so the same token gives a different line for another
// server.
QByteArray oauthBearer(quint16 port, const QByteArray &token)
{
    // The literal is split after the second "\x01" on purpose: "a" is a hex digit, so "\x01auth"
    // in one piece would be read as the escape \x01a followed by "uth".
    const QByteArray message = "n,a=user,\x01host=127.0.0.1\x01port=" + QByteArray::number(port) +
                               "\x01"
                               "auth=Bearer " +
                               token + "\x01\x01";
    return "AUTH OAUTHBEARER " + message.toBase64();
}

// Unlike OAUTHBEARER, this form names neither host nor port, so a token gives the same line for
// any server. The literal is split before "auth" for the same reason as above.
QByteArray xoauth2(const QByteArray &token)
{
    const QByteArray message = "user=user\x01"
                               "auth=Bearer " +
                               token + "\x01\x01";
    return "AUTH XOAUTH2 " + message.toBase64();
}

// What Gmail sends when it refuses a token, and its refusal after the dummy response.
const QByteArray TokenStatus =
    "334 " + QByteArray(R"({"status":"401","schemes":"bearer","scope":"https://mail.google.com/"})").toBase64() +
    "\r\n";
const QByteArray TokenRefusal = "535 5.7.8 Authentication credentials invalid\r\n";

// The commands that start with prefix.
QByteArrayList commandsStarting(const ScriptedSmtpServer &server, const QByteArray &prefix)
{
    QByteArrayList out;
    for (const QByteArray &command : server.commands) {
        if (command.startsWith(prefix))
            out << command;
    }
    return out;
}

// A session that logs in with the token by the first step and delivers.
QList<Step> acceptingWith(const QByteArray &offer, const QByteArray &auth)
{
    // Works on a copy, so the shared script stays as it is. Because auth matches the opening of
    // the line, "AUTH OAUTHBEARER " takes any token, while a full line from xoauth2() pins the
    // exact one.
    QList<Step> steps = Accepting;
    steps[0] = {"EHLO", "250-test\r\n250 " + offer + "\r\n"};
    steps[1] = {auth, "235 ok\r\n"};
    return steps;
}

// Surrounds its tests with a check that no secret reaches standard error or the log. The
// endpoint's tokens are numbered by request (at-Token-1, at-Token-2, ...), so a token's number
// tells whether it was kept or newly fetched.
class SMTPTransferOAuthTest : public SMTPTransferTest {
protected:
    void SetUp() override
    {
        ::testing::internal::CaptureStderr();
        // The store outlives a single test. A token left by an earlier one would be reused here
        // and upset the request counts and token numbers.
        OAuthTokenSource::processWide().clear();
        ASSERT_TRUE(endpoint.isValid()) << endpoint.error().toStdString();
    }
    void TearDown() override
    {
        // Fetching the captured text also ends the capture begun in SetUp(). The check is on a
        // bool, so a failure does not print the text that holds the secret.
        EXPECT_FALSE(holdsSecret(QString::fromStdString(::testing::internal::GetCapturedStderr())));
        const auto rows = logRows();
        for (qsizetype i = 0; i < rows.size(); ++i)
            EXPECT_FALSE(holdsSecret(rows[i][2].toString())) << "log row " << i;
    }
    // The test account, signing in with OAuth 2.0 instead of its password.
    void configureOAuth(quint16 smtpPort, const QString &provider = u"custom"_s)
    {
        // The test account is written first and the OAuth 2.0 settings are laid over it; the other
        // order would bring the password back. It is emptied so that the login has to rest on the
        // token.
        configure(smtpPort);
        TMailConfig config(settingsFilePath(dir.path()));
        config.setSMTPPass({});
        config.setOAuth2Provider(provider);
        config.setOAuth2TokenURL(endpoint.url());
        config.setOAuth2ClientId(u"client-42"_s);
        config.setOAuth2ClientSecret(u"cs-Secret-42"_s);
        config.setOAuth2RefreshToken(u"rt-Secret-42"_s);
        config.Save();
    }
    // One send by a sender of its own, its settings saved afterwards as the queue does.
    bool send(ChannelError::Kind *kind = nullptr)
    {
        TSMTPTransfer sender(dir.path(), {5000, 2000});
        const AttemptResult result = sender.deliver(row(u"ann@example.com"_s));
        // Saved before the result is unpacked, because deliveredOrThrow() may throw and a refresh
        // token replaced during the send would then be lost.
        sender.saveSettings();
        if (kind)
            *kind = result.failureKind;
        return result.deliveredOrThrow();
    }

    OAuthTokenEndpoint endpoint;
};
} // namespace

TEST_F(SMTPTransferOAuthTest, TheFirstSendRefreshesTheTokenAndTheNextReusesIt)
{
    // Makes the endpoint hand out a new refresh token along with the access token, as providers
    // that rotate them do.
    endpoint.rotatingTo = u"rt-Secret-rotated"_s;
    {
        // The server offers passwords and both token mechanisms; the script accepts OAUTHBEARER,
        // so the client has to prefer it to XOAUTH2.
        ScriptedSmtpServer server("220 ready\r\n",
                                  acceptingWith("AUTH PLAIN LOGIN XOAUTH2 OAUTHBEARER", "AUTH OAUTHBEARER "));
        configureOAuth(server.serverPort());
        EXPECT_TRUE(send());
        EXPECT_TRUE(server.messageEnded);
        EXPECT_TRUE(server.mismatch.isEmpty());
        EXPECT_TRUE(server.commands.contains(oauthBearer(server.serverPort(), "at-Token-1")));
    }
    ASSERT_EQ(endpoint.server.requests.size(), 1);
    // The provider's new refresh token is what the settings hold now, protected like the old.
    EXPECT_TRUE(TMailConfig(settingsFilePath(dir.path())).OAuth2RefreshToken() == u"rt-Secret-rotated"_s);
    // The line above reads the token back through TMailConfig; this one searches the raw file,
    // where it must not stand in plain text.
    EXPECT_FALSE(holdsSecret(QString::fromUtf8(readFile(settingsFilePath(dir.path())))));

    // The next send, to a server that offers XOAUTH2 alone, takes the token kept in memory.
    ScriptedSmtpServer second("220 ready\r\n", acceptingWith("AUTH PLAIN XOAUTH2", xoauth2("at-Token-1")));
    // Changes the port; the next send still signs in with OAuth 2.0, so configure() must leave
    // those settings in place.
    configure(second.serverPort());
    EXPECT_TRUE(send());
    EXPECT_TRUE(second.messageEnded);
    EXPECT_TRUE(second.mismatch.isEmpty());
    // Still the one request from the first send: the token store, not the endpoint, served the
    // second.
    EXPECT_EQ(endpoint.server.requests.size(), 1);
    const auto rows = logRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1][1].toInt(), int(statOK));
}

TEST_F(SMTPTransferOAuthTest, AKeptTokenThatIsRefusedIsRenewedOnceThenTheRefusalIsLogged)
{
    // The first send leaves at-Token-1 in memory, which makes it the kept token that the next
    // server refuses.
    ScriptedSmtpServer accepting("220 ready\r\n", acceptingWith("AUTH XOAUTH2 OAUTHBEARER", "AUTH OAUTHBEARER "));
    configureOAuth(accepting.serverPort());
    ASSERT_TRUE(send());

    // Revoked meanwhile: refused, a fresh token fetched, refused again in a second session.
    const Step offer{"EHLO", "250-test\r\n250 AUTH XOAUTH2 OAUTHBEARER\r\n"};
    // Two sessions in one script. The 334 status is not yet the refusal: the client has to answer
    // it with the dummy response "AQ==" before the 535 comes. QUIT then ends the first session,
    // and the renewed token is tried in a new one.
    ScriptedSmtpServer revoked("220 ready\r\n", {offer,
                                                 {"AUTH OAUTHBEARER ", TokenStatus},
                                                 {"AQ==", TokenRefusal},
                                                 {"QUIT", "221 bye\r\n"},
                                                 offer,
                                                 {"AUTH OAUTHBEARER ", TokenStatus},
                                                 {"AQ==", TokenRefusal}});
    configure(revoked.serverPort());
    // Starts as a different kind from the one expected, so a value that send() did not write
    // cannot pass the check.
    ChannelError::Kind kind = ChannelError::Kind::Temporary;
    EXPECT_FALSE(send(&kind));
    EXPECT_EQ(kind, ChannelError::Kind::LoginRefused);
    EXPECT_TRUE(revoked.mismatch.isEmpty());
    // One request for the first send and one for the renewal. A third would mean that the client
    // renews again after a fresh token is refused.
    EXPECT_EQ(endpoint.server.requests.size(), 2);
    const QByteArrayList authLines = commandsStarting(revoked, "AUTH ");
    ASSERT_EQ(authLines.size(), 2); // XOAUTH2 is not tried with the token just refused
    // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, which would print both lines, token
    // included, on failure.
    EXPECT_TRUE(authLines[0] == oauthBearer(revoked.serverPort(), "at-Token-1"));
    EXPECT_TRUE(authLines[1] == oauthBearer(revoked.serverPort(), "at-Token-2"));

    // The refused token is not kept: the next send fetches one, and a fresh token that is refused
    // is not renewed. XOAUTH2 answers the error status with an empty line.
    ScriptedSmtpServer xoauth(
        "220 ready\r\n",
        {{"EHLO", "250-test\r\n250 AUTH XOAUTH2\r\n"}, {xoauth2("at-Token-3"), TokenStatus}, {"", TokenRefusal}});
    configure(xoauth.serverPort());
    EXPECT_FALSE(send());
    EXPECT_TRUE(xoauth.mismatch.isEmpty());
    // A single EHLO means no second session: the token was fetched for this very send, so another
    // would fare no better.
    EXPECT_EQ(commandsStarting(xoauth, "EHLO").size(), 1);
    EXPECT_EQ(endpoint.server.requests.size(), 3);

    const auto rows = logRows();
    // Three sends, three rows: the two sessions of the second send are still one attempt.
    ASSERT_EQ(rows.size(), 3);
    // The part in parentheses comes from the JSON in the 334 status, the code and text before it
    // from the 535. Both mechanisms must give the same text.
    const QString refusal = u"Niepowodzenie wysyłki e-mail: ERROR: 535 5.7.8 Authentication credentials invalid (the "
                            "server refused the token: status \"401\", schemes \"bearer\", scope "
                            "\"https://mail.google.com/\")"_s;
    EXPECT_EQ(rows[1], (QVariantList{0, int(statERR), refusal}));
    EXPECT_EQ(rows[2], (QVariantList{0, int(statERR), refusal}));
}

// An attacker who strips STARTTLS from the server's answer gets no token: the attempt ends before
// AUTH, and says how to fix it.
TEST_F(SMTPTransferOAuthTest, NoTokenOverAConnectionWithoutTls)
{
    ScriptedSmtpServer stripped("220 ready\r\n", {{"EHLO", "250-test\r\n250 AUTH XOAUTH2 OAUTHBEARER\r\n"}});
    configureOAuth(stripped.serverPort());
    {
        TMailConfig config(settingsFilePath(dir.path()));
        // The test account allows a login without TLS, which the other OAuth 2.0 tests rely on
        // with their plain servers. Here it is switched off, so the missing STARTTLS has to stop
        // the attempt.
        config.setInsecureLogin(false);
        config.Save();
    }
    ChannelError::Kind kind = ChannelError::Kind::Temporary;
    EXPECT_FALSE(send(&kind));
    // Not Temporary: waiting does not help while the settings demand TLS and the server offers
    // none.
    EXPECT_EQ(kind, ChannelError::Kind::AccountUnusable);
    EXPECT_TRUE(commandsStarting(stripped, "AUTH").isEmpty());
    const auto rows = logRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(
        rows[0][2].toString().contains(u"does not offer STARTTLS, so the OAuth 2.0 token would go unprotected"_s))
        << rows[0][2].toString().toStdString();
}

// A token can be missing because the endpoint refuses the stored sign-in or because the provider's
// name is unknown. Either way the failure is logged before SMTP begins.
TEST_F(SMTPTransferOAuthTest, NoTokenMeansOneLoggedFailureAndNoConnection)
{
    // The answer is what the token endpoint would return, and text is the whole expected log text,
    // prefix included.
    struct Case {
        QString provider;
        HttpTestServer::Answer answer;
        ChannelError::Kind kind;
        QString text;
    };
    const QList<Case> cases = {
        {u"custom"_s, HttpTestServer::json(R"({"error":"invalid_grant","error_description":"Bad Request"})", 400),
         ChannelError::Kind::AccountUnusable,
         u"Niepowodzenie wysyłki e-mail: ERROR: OAuth 2.0: the token endpoint 127.0.0.1 refused the token request "
         "(HTTP 400): invalid_grant: Bad Request. The provider refused the stored sign-in: sign in again with "
         "`parcelwick /oauth2login` or \"Zaloguj…\" on the SMTP page of the settings"_s},
        {u"yahoo"_s, HttpTestServer::json("{}"), ChannelError::Kind::Temporary,
         u"Niepowodzenie wysyłki e-mail: ERROR: OAuth 2.0: OAuth2Provider \"yahoo\" is not known: use google, "
         "microsoft or custom"_s},
    };
    for (const Case &c : cases) {
        // Would accept the whole session, so the absence of commands checked below is the client's
        // doing and not the server's.
        ScriptedSmtpServer server("220 ready\r\n", Accepting);
        configureOAuth(server.serverPort(), c.provider);
        endpoint.server.setAnswer(c.answer);
        ChannelError::Kind kind = ChannelError::Kind::Temporary;
        EXPECT_FALSE(send(&kind));
        EXPECT_EQ(kind, c.kind);
        EXPECT_TRUE(server.commands.isEmpty());
        const auto rows = logRows();
        // Both cases log into the same directory, so the latest row is the one to compare. The
        // assertion is there because last() needs a list that is not empty.
        ASSERT_FALSE(rows.isEmpty());
        EXPECT_EQ(rows.last(), (QVariantList{0, int(statERR), c.text}));
    }
}
