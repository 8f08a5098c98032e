#include "sms/SMSSender.h"
#include "channels/ChannelError.h"
#include "log/ISQLiteLogger.h"
#include "log/LogError.h"

#include "MailRow.h"
#include "support/HttpTestServer.h"
#include "support/LogFile.h"
#include "support/TestCertificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

using namespace parcelwick::channels;
using namespace parcelwick::log;
using namespace parcelwick::sms;
using namespace parcelwick::http;

using namespace Qt::StringLiterals;
using Answer = HttpTestServer::Answer;

namespace {
QueuedMessage sms(const QString &number = u"+48600100200"_s, const QString &text = u"Paczka w drodze"_s)
{
    return MailRow(number, {}, text);
}

struct LogRow {
    TSendStatus status;
    QString text;
};

class SMSSenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.isListening());
    }
    void configurePromo(const QString &url, const QString &user = u"user"_s, const QString &password = u"secret"_s,
                        const QString &nadawca = u"Parcelwick"_s, TPromoSMSType type = smsEco)
    {
        TPromoSMSConfig config(settingsFilePath(dir.path()));
        config.setRESTServer(url);
        config.setUserName(user);
        config.setPassword(password);
        config.setNadawca(nadawca);
        config.setTypSMS(type);
        config.Save();
    }
    void configureSerwer(const QString &url, const QString &nadawca = u"Parcelwick"_s)
    {
        TSerwerSMSConfig config(settingsFilePath(dir.path()));
        config.setRESTServer(url);
        config.setLogin(u"user"_s);
        config.setPassword(u"secret"_s);
        config.setNadawca(nadawca);
        config.Save();
    }
    // Every SMS log row, in order; no e-mail row may appear.
    QList<LogRow> logRows() const
    {
        QList<LogRow> out;
        const auto rows =
            LogFile(logFilePath(dir.path())).rows(u"SELECT msgtype, status, text FROM LOGS ORDER BY id"_s);
        for (const auto &r : rows) {
            EXPECT_EQ(r[0].toInt(), 1);
            out.append({TSendStatus(r[1].toInt()), r[2].toString()});
        }
        return out;
    }
    // The text of the ChannelError that one send ends with; nullopt when it returns.
    template <typename Sender> std::optional<QString> failureOf(HttpTimeouts timeouts = {5000, 5000})
    {
        Sender sender(dir.path(), timeouts);
        try {
            (void)sender.SendSMS(sms());
        } catch (const ChannelError &e) {
            return e.text();
        }
        return std::nullopt;
    }

    QTemporaryDir dir;
    HttpTestServer server;
};

void expectLog(const QList<LogRow> &rows, const QList<LogRow> &expected)
{
    ASSERT_EQ(rows.size(), expected.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].status, expected[i].status) << "row " << i;
        EXPECT_EQ(rows[i].text, expected[i].text) << "row " << i;
    }
}
} // namespace

TEST_F(SMSSenderTest, PromoPostsItsFormInOrderWithBasicAuthorization)
{
    server.setAnswer(HttpTestServer::json(R"({"response":{"status":0}})"));
    // 16 characters: the first 11 end in a blank, which is trimmed.
    configurePromo(server.url(u"/api/rest/v3_2/sms?client=7"_s), u"użytkownik"_s, u"p&ss w"_s, u"Parcelwick Sklep"_s,
                   smsMax);
    TPromoSMS sender(dir.path());
    EXPECT_TRUE(sender.SendSMS(sms(u"+48600100200"_s, u"Zażółć gęślą & jaźń 100%"_s)));

    ASSERT_EQ(server.requests.size(), 1);
    const auto &request = server.requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/rest/v3_2/sms?client=7");
    EXPECT_EQ(request.body, "text=Za%C5%BC%C3%B3%C5%82%C4%87%20g%C4%99%C5%9Bl%C4%85%20%26%20ja%C5%BA%C5%84%20100%25"
                            "&recipients=%2B48600100200&sender=Parcelwick&type=2&long-sms=1");
    EXPECT_EQ(request.headers.value("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.headers.value("authorization"), "Basic dcW8eXRrb3duaWs6cCZzcyB3"); // użytkownik:p&ss w
    EXPECT_TRUE(request.headers.value("accept").startsWith("application/json,"));
    EXPECT_EQ(request.headers.value("accept-charset"), "UTF-8, *;q=0.8");
}

TEST_F(SMSSenderTest, SerwerPostsTheCredentialsAsFormFieldsToo)
{
    server.setAnswer(HttpTestServer::json(R"({"success":true})"));
    configureSerwer(server.url(u"/messages/send_sms"_s), u"Sklep 12 xyz"_s);
    TSerwerSMS sender(dir.path());
    EXPECT_TRUE(sender.SendSMS(sms(u"600100200"_s, u"Odbiór: jutro"_s)));

    ASSERT_EQ(server.requests.size(), 1);
    const auto &request = server.requests[0];
    EXPECT_EQ(request.target, "/messages/send_sms");
    EXPECT_EQ(
        request.body,
        "username=user&password=secret&text=Odbi%C3%B3r%3A%20jutro&phone=600100200&sender=Sklep%2012%20&format=json");
    EXPECT_EQ(request.headers.value("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.headers.value("authorization"), "Basic dXNlcjpzZWNyZXQ=");
}

TEST_F(SMSSenderTest, EmptyCredentialsStillSendAnAuthorizationHeader)
{
    server.setAnswer(HttpTestServer::json(R"({"response":{"status":0}})"));
    configurePromo(server.url(u"/sms"_s), {}, {});
    TPromoSMS sender(dir.path());
    EXPECT_TRUE(sender.SendSMS(sms()));
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0].headers.value("authorization"), "Basic Og==");
}

TEST(SMSSenderField, IsCutToTheGatewaysLength)
{
    EXPECT_EQ(TPromoSMS::senderField(u"ABCDEFGHIJKLMN"_s), u"ABCDEFGHIJK"_s);
    EXPECT_EQ(TPromoSMS::senderField(u"ABCDEFGHIJ KLM"_s), u"ABCDEFGHIJ"_s);
    EXPECT_EQ(TPromoSMS::senderField(u" \tSklep\x01 "_s), u"Sklep"_s);
    EXPECT_EQ(TPromoSMS::senderField(u"Sklep"_s), u"Sklep"_s);
    EXPECT_EQ(TSerwerSMS::senderField(u"ABCDEFGHIJK"_s), u"ABCDEFGHI"_s);
    EXPECT_EQ(TSerwerSMS::senderField(u" Sklep 12 xyz"_s), u" Sklep 12"_s);
    EXPECT_EQ(TSerwerSMS::senderField(u"Sklep"_s), u"Sklep"_s);
    // A cut never leaves half of a surrogate pair behind.
    EXPECT_EQ(TSerwerSMS::senderField(u"Sklep 12😀"_s), u"Sklep 12"_s);
}

TEST_F(SMSSenderTest, PromoAnswersAreJudgedAndLogged)
{
    struct Case {
        Answer answer;
        bool sent;
    };
    const Case cases[] = {
        {HttpTestServer::json(R"({"response":{"status":0}})"), true},
        {HttpTestServer::json(R"({"response":{"status":"0"}})"), true},
        {HttpTestServer::json(R"({"response":{"status":"400"}})"), false},
        {HttpTestServer::json(R"({"response":{"status":"400"}})", 400, "Bad Request"), false},
        {HttpTestServer::json(R"({"response":{"status":"01"}})"), true},
        {HttpTestServer::json(R"({"response":{"status":"999"}})"), false},
        {HttpTestServer::json(R"({"error":"unknown"})"), false},
        // The charset the answer names: ł and ą in Windows-1250.
        {Answer{200,
                "OK",
                {{"Content-Type", "application/json; charset=windows-1250"}},
                "{\"response\":{\"status\":\"300\",\"info\":\"B\xb3\xb9"
                "d\"}}",
                false},
         false},
    };
    configurePromo(server.url(u"/sms"_s));
    for (const Case &c : cases) {
        server.setAnswer(c.answer);
        TPromoSMS sender(dir.path());
        EXPECT_EQ(sender.SendSMS(sms()), c.sent) << c.answer.body.constData();
    }
    expectLog(
        logRows(),
        {
            {statOK, uR"(PromoSMS - wysłano poprawnie, RET: {"response":{"status":0}})"_s},
            {statOK, uR"(PromoSMS - wysłano poprawnie, RET: {"response":{"status":"0"}})"_s},
            {statERR,
             uR"(Niepowodzenie wysyłki PromoSMS, ERR: Błędny login lub hasło {"response":{"status":"400"}})"_s},
            {statERR,
             uR"(Niepowodzenie wysyłki PromoSMS, ERR: Błędny login lub hasło {"response":{"status":"400"}})"_s},
            {statOK,
             uR"(PromoSMS - wysłano poprawnie, RET: Wiadomość została przekazana do późniejszej wysyłki {"response":{"status":"01"}})"_s},
            {statERR, uR"(Niepowodzenie wysyłki PromoSMS, ERR:  {"response":{"status":"999"}})"_s},
            {statERR, uR"(Niepowodzenie wysyłki PromoSMS, ERR: {"error":"unknown"})"_s},
            {statERR,
             uR"(Niepowodzenie wysyłki PromoSMS, ERR: Stan konta nie pozwala na zrealizowanie wysyłki {"response":{"status":"300","info":"B\u0142\u0105d"}})"_s},
        });
}

TEST_F(SMSSenderTest, PromoResponseWithoutAStatusIsAnErrorWithoutLogRow)
{
    configurePromo(server.url(u"/sms"_s));
    for (const char *body : {R"({"response":[0]})", R"({"response":"0"})", R"({"response":{"code":0}})"}) {
        server.setAnswer(HttpTestServer::json(body));
        const auto failure = failureOf<TPromoSMS>();
        ASSERT_TRUE(failure.has_value()) << body;
        EXPECT_TRUE(failure->contains(u"status"_s)) << failure->toStdString();
    }
    EXPECT_TRUE(logRows().isEmpty());
}

TEST_F(SMSSenderTest, SerwerCountsOnlyATrueSuccess)
{
    struct Case {
        Answer answer;
        bool sent;
    };
    Answer refusedLogin = HttpTestServer::json(R"({"success":false,"error":{"code":1000}})", 401, "Unauthorized");
    refusedLogin.headers.append(std::pair<QByteArray, QByteArray>("WWW-Authenticate", R"(Basic realm="api")"));
    const Case cases[] = {
        {HttpTestServer::json(R"({"success":true,"queued":1})"), true},
        {HttpTestServer::json(R"({"success":"true"})"), true},
        {HttpTestServer::json(R"({"success":false,"error":{"code":1001,"message":"Brak środków"}})"), false},
        {HttpTestServer::json(R"({"queued":0})"), false},
        // A refused login answered with 401 and a challenge is judged by its body as well.
        {refusedLogin, false},
    };
    configureSerwer(server.url(u"/messages/send_sms"_s));
    for (const Case &c : cases) {
        server.setAnswer(c.answer);
        TSerwerSMS sender(dir.path());
        EXPECT_EQ(sender.SendSMS(sms()), c.sent) << c.answer.body.constData();
    }
    expectLog(
        logRows(),
        {
            {statOK, uR"(SerwerSMS - wysłano poprawnie, RET: {"success":true,"queued":1})"_s},
            {statOK, uR"(SerwerSMS - wysłano poprawnie, RET: {"success":"true"})"_s},
            {statERR,
             uR"(Niepowodzenie wysyłki SerwerSMS, ERR: {"success":false,"error":{"code":1001,"message":"Brak \u015Brodk\u00F3w"}})"_s},
            {statERR, uR"(Niepowodzenie wysyłki SerwerSMS, ERR: {"queued":0})"_s},
            {statERR, uR"(Niepowodzenie wysyłki SerwerSMS, ERR: {"success":false,"error":{"code":1000}})"_s},
        });
}

TEST_F(SMSSenderTest, TheLogHoldsTheAnswerAsCompactJson)
{
    server.setAnswer(HttpTestServer::json("{ \"response\" : {\"status\": \"0\", \"message\": \"Wysłano ł/\\t\", "
                                          "\"cost\": 1.50e3 },\n \"z\": [ ], \"a\": null }"));
    configurePromo(server.url(u"/sms"_s));
    TPromoSMS sender(dir.path());
    EXPECT_TRUE(sender.SendSMS(sms()));
    expectLog(
        logRows(),
        {{statOK,
          uR"(PromoSMS - wysłano poprawnie, RET: {"response":{"status":"0","message":"Wys\u0142ano \u0142\/\t","cost":1.50e3},"z":[],"a":null})"_s}});
}

TEST_F(SMSSenderTest, AFailedExchangeEndsWithAnErrorAndNoLogRow)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();

    struct Case {
        QString url;
        Answer answer;
        QString error; // contained in the error text
        HttpTimeouts timeouts = {10000, 10000};
    };
    const Case cases[] = {
        {server.url(u"/sms"_s), HttpTestServer::json("{}", 503, "Service Unavailable"),
         u"HTTP 503 Service Unavailable"_s},
        {server.url(u"/sms"_s),
         Answer{200, "OK", {{"Content-Type", "text/html"}}, "<html><body>Hi</body></html>", false},
         u"not a JSON object"_s},
        {server.url(u"/sms"_s), HttpTestServer::json(R"([{"success":true}])"), u"not a JSON object but an array"_s},
        {server.url(u"/sms"_s), HttpTestServer::json(""), u"empty"_s},
        {server.url(u"/sms"_s), HttpTestServer::json(QByteArray(MaxAnswerBytes + 1, ' ')), u"larger than"_s},
        {server.url(u"/loop"_s), Answer{307, "Temporary Redirect", {{"Location", "/loop"}}, {}, false},
         u"redirected more than 10 times"_s},
        {server.url(u"/sms"_s),
         Answer{200, "OK", {}, {}, true},
         u"no answer from 127.0.0.1 within 0.3 s"_s,
         {10000, 300}},
        // Plain HTTP where TLS is expected: the handshake never ends.
        {server.url(u"/sms"_s).replace(u"http:"_s, u"https:"_s),
         Answer{200, "OK", {}, {}, true},
         u"no connection to 127.0.0.1 within 0.3 s"_s,
         {300, 5000}},
        {u"http://sms-gateway.invalid/sms"_s, {}, u"Request failed"_s},
        {u"http://127.0.0.1:%1/sms"_s.arg(closedPort), {}, u"Request failed"_s},
        {server.url(u"/sms"_s),
         Answer{200, "OK", {{"Content-Type", "application/json; charset=x-parcel"}}, "{}", false},
         u"charset \"x-parcel\""_s},
        {u"ftp://127.0.0.1/sms"_s, {}, u"not an http or https URL"_s},
    };
    for (const Case &c : cases) {
        server.setAnswer(c.answer);
        configurePromo(c.url);
        const auto failure = failureOf<TPromoSMS>(c.timeouts);
        ASSERT_TRUE(failure.has_value()) << c.url.toStdString() << ' ' << c.answer.status;
        EXPECT_TRUE(failure->contains(c.error)) << failure->toStdString();
    }
    // SerwerSMS shares the exchange; one case shows it.
    server.setAnswer(HttpTestServer::json("{}", 502, "Bad Gateway"));
    configureSerwer(server.url(u"/sms"_s));
    EXPECT_EQ(failureOf<TSerwerSMS>(), u"HTTP 502 Bad Gateway"_s);
    EXPECT_TRUE(logRows().isEmpty());
}

// A gateway that refuses the account is a refusal of the account also when its answer cannot be
// read: the result keeps the kind with the error that escaped, and no log row is written.
TEST_F(SMSSenderTest, ARefusedAccountIsKeptWhenTheAnswerCannotBeRead)
{
    server.setAnswer(Answer{401, "Unauthorized", {{"Content-Type", "text/html"}}, "<html>denied</html>", false});
    configurePromo(server.url(u"/sms"_s));
    TPromoSMS sender(dir.path());
    const AttemptResult result = sender.deliver(sms());
    EXPECT_FALSE(result.delivered);
    ASSERT_TRUE(result.escaped);
    EXPECT_EQ(result.failureKind, ChannelError::Kind::LoginRefused);
    EXPECT_TRUE(result.text.contains(u"not a JSON object"_s)) << result.text.toStdString();
    EXPECT_TRUE(logRows().isEmpty());
}

TEST_F(SMSSenderTest, RedirectsAreFollowedWithTheForm)
{
    server.setHandler([this](const HttpTestServer::Request &request) {
        // Two hops, the second one relative, each with the form.
        if (request.target == "/old")
            return Answer{307, "Temporary Redirect", {{"Location", server.url(u"/older"_s).toUtf8()}}, {}, false};
        if (request.target == "/older")
            return Answer{308, "Permanent Redirect", {{"Location", "/new"}}, {}, false};
        return HttpTestServer::json(R"({"success":true})");
    });
    configureSerwer(server.url(u"/old"_s));
    TSerwerSMS sender(dir.path());
    EXPECT_TRUE(sender.SendSMS(sms()));
    ASSERT_EQ(server.requests.size(), 3);
    EXPECT_EQ(server.requests[2].target, "/new");
    for (const auto &request : server.requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.body, server.requests[0].body);
        EXPECT_EQ(request.headers.value("authorization"), server.requests[0].headers.value("authorization"));
    }

    // The credentials go with every request, so a redirect to another host is not followed.
    server.requests.clear();
    server.setHandler([this](const HttpTestServer::Request &) {
        return Answer{
            307, "Temporary Redirect", {{"Location", server.url(u"/new"_s, u"localhost"_s).toUtf8()}}, {}, false};
    });
    const auto failure = failureOf<TSerwerSMS>();
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->contains(u"is not followed"_s)) << failure->toStdString();
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_EQ(logRows().size(), 1); // the first exchange's only
}

TEST_F(SMSSenderTest, AQuitDuringTheWaitDoesNotCutTheSendShort)
{
    server.setAnswer(HttpTestServer::json(R"({"response":{"status":0}})"));
    configurePromo(server.url(u"/sms"_s));
    TPromoSMS sender(dir.path());
    bool quitDuringSend = false;
    QTimer::singleShot(0, qApp, [&quitDuringSend] {
        quitDuringSend = true;
        QCoreApplication::exit(0);
    });
    EXPECT_TRUE(sender.SendSMS(sms()));
    EXPECT_TRUE(quitDuringSend);
    EXPECT_EQ(logRows().size(), 1);
}

TEST_F(SMSSenderTest, HttpsVerifiesTheGatewaysCertificate)
{
    TestCertificates good(u"localhost"_s);
    TestCertificates other(u"other.example"_s);
    ASSERT_TRUE(good.isValid()) << good.error().toStdString();
    ASSERT_TRUE(other.isValid()) << other.error().toStdString();
    // Both authorities are trusted, so only the name can fail.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    trusting.addCaCertificates(QSslCertificate::fromPath(good.caFile()));
    trusting.addCaCertificates(QSslCertificate::fromPath(other.caFile()));
    QSslConfiguration::setDefaultConfiguration(trusting);

    HttpTestServer tls;
    ASSERT_TRUE(tls.setIdentity(good.certificateFile(), good.keyFile()));
    tls.setAnswer(HttpTestServer::json(R"({"response":{"status":0}})"));
    configurePromo(tls.url(u"/sms"_s, u"localhost"_s));
    EXPECT_EQ(failureOf<TPromoSMS>(), std::nullopt);

    HttpTestServer wrongName;
    ASSERT_TRUE(wrongName.setIdentity(other.certificateFile(), other.keyFile()));
    configurePromo(wrongName.url(u"/sms"_s, u"localhost"_s));
    const auto failure = failureOf<TPromoSMS>();
    QSslConfiguration::setDefaultConfiguration(saved);
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->startsWith(u"Request failed: "_s)) << failure->toStdString();
    EXPECT_TRUE(wrongName.requests.isEmpty());
    EXPECT_EQ(logRows().size(), 1);
}

TEST_F(SMSSenderTest, ALogThatCannotBeOpenedStopsTheSenderBeingMade)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"parcelwick.sqlite"_s));
    EXPECT_THROW(TPromoSMS(dir.path()), LogDatabaseError);
    EXPECT_THROW(TSerwerSMS(dir.path()), LogDatabaseError);
}
