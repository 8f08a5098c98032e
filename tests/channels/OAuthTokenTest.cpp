#include "oauth/OAuthToken.h"
#include "channels/ChannelError.h"

#include "support/OAuthTokenEndpoint.h"
#include "support/Wait.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parcelwick::channels;
using namespace parcelwick::oauth;

using namespace Qt::StringLiterals;
using Answer = HttpTestServer::Answer;

namespace {
const QString RefreshToken = u"rt-Secret-1f9Qx7LmP2zK8vB4nT6yW3"_s;
const QString ClientSecret = u"cs-Secret-8dH2kL5mN9pQ3rT7vX1zA4"_s;

// The secrets are never printed, not even by a failing check.
bool holdsSecret(const QString &text)
{
    return text.contains(u"-Secret-"_s) || text.contains(u"at-Token"_s);
}

class OAuthTokenTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(endpoint.isValid()) << endpoint.error().toStdString(); }

    OAuthTokenSettings settings(const QString &url = {}) const
    {
        return OAuthTokenSettings{url.isEmpty() ? endpoint.url() : url,
                                  u"client-42.apps.example"_s,
                                  ClientSecret,
                                  RefreshToken,
                                  u"https://mail.example/ offline_access"_s,
                                  {}};
    }
    // The failure of one obtain(); nullopt when a token came.
    std::optional<ChannelError> failureOf(const OAuthTokenSettings &s)
    {
        try {
            (void)source.obtain(s, limits);
        } catch (const ChannelError &e) {
            return e;
        }
        return std::nullopt;
    }

    OAuthTokenEndpoint endpoint;
    qint64 nowMs = 1000;
    OAuthTokenSource source{[this] { return nowMs; }};
    OAuthTokenLimits limits{{5000, 5000}, 5000};
};
} // namespace

TEST_F(OAuthTokenTest, RefreshesOnceAndKeepsTheTokenUntilAMinuteBeforeItExpires)
{
    const OAuthToken first = source.obtain(settings(), limits);
    EXPECT_EQ(first.accessToken, u"at-Token-1"_s);
    EXPECT_FALSE(first.fromCache);
    EXPECT_FALSE(first.rotatedRefreshToken.has_value());
    ASSERT_EQ(endpoint.server.requests.size(), 1);
    const HttpTestServer::Request &request = endpoint.server.requests.first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/token");
    EXPECT_EQ(request.headers.value("content-type"), "application/x-www-form-urlencoded");
    // The client authenticates in the form alone (RFC 6749 2.3.1: one method per request).
    EXPECT_FALSE(request.headers.contains("authorization"));
    const QMap<QString, QString> expected{{u"grant_type"_s, u"refresh_token"_s},
                                          {u"refresh_token"_s, RefreshToken},
                                          {u"client_id"_s, u"client-42.apps.example"_s},
                                          {u"client_secret"_s, ClientSecret},
                                          {u"scope"_s, u"https://mail.example/ offline_access"_s}};
    EXPECT_TRUE(endpoint.forms().first() == expected);

    nowMs += (3600 - 60) * 1000 - 1;
    const OAuthToken kept = source.obtain(settings(), limits);
    EXPECT_TRUE(kept.fromCache);
    EXPECT_EQ(kept.accessToken, u"at-Token-1"_s);
    EXPECT_EQ(endpoint.server.requests.size(), 1);

    nowMs += 1;
    EXPECT_EQ(source.obtain(settings(), limits).accessToken, u"at-Token-2"_s);
    // Another refresh token is another account; forget() drops what a server refused.
    OAuthTokenSettings other = settings();
    other.refreshToken = u"rt-Secret-other"_s;
    EXPECT_EQ(source.obtain(other, limits).accessToken, u"at-Token-3"_s);
    source.forget(settings());
    EXPECT_EQ(source.obtain(settings(), limits).accessToken, u"at-Token-4"_s);
    EXPECT_EQ(source.obtain(other, limits).accessToken, u"at-Token-3"_s);

    // A token without expires_in, or with less than a minute, serves one send.
    for (const QByteArray &answer : {R"({"access_token":"at-Token-x","token_type":"bearer"})"_ba,
                                     R"({"access_token":"at-Token-x","expires_in":"60"})"_ba}) {
        endpoint.server.setAnswer(HttpTestServer::json(answer));
        OAuthTokenSettings brief = settings();
        brief.refreshToken = u"rt-Secret-"_s + QString::fromLatin1(answer.toHex());
        const qsizetype before = endpoint.server.requests.size();
        (void)source.obtain(brief, limits);
        EXPECT_FALSE(source.obtain(brief, limits).fromCache);
        EXPECT_EQ(endpoint.server.requests.size(), before + 2);
    }
}

TEST_F(OAuthTokenTest, HandsBackARotatedRefreshTokenAndUsesItFromThenOn)
{
    endpoint.rotatingTo = u"rt-Secret-rotated"_s;
    const OAuthToken first = source.obtain(settings(), limits);
    EXPECT_TRUE(first.rotatedRefreshToken == u"rt-Secret-rotated"_s);
    endpoint.rotatingTo.clear();

    // The caller could not save it: the old refresh token still finds the token, and the new one
    // comes back again to be saved.
    const OAuthToken again = source.obtain(settings(), limits);
    EXPECT_TRUE(again.fromCache);
    EXPECT_TRUE(again.rotatedRefreshToken == u"rt-Secret-rotated"_s);
    OAuthTokenSettings saved = settings();
    saved.refreshToken = u"rt-Secret-rotated"_s;
    const OAuthToken fromSaved = source.obtain(saved, limits);
    EXPECT_TRUE(fromSaved.fromCache);
    EXPECT_FALSE(fromSaved.rotatedRefreshToken.has_value());

    // Once it expires, the refresh uses the new refresh token, whichever the caller holds.
    nowMs += 3600 * 1000;
    (void)source.obtain(settings(), limits);
    ASSERT_EQ(endpoint.server.requests.size(), 2);
    EXPECT_TRUE(endpoint.forms().last().value(u"refresh_token"_s) == u"rt-Secret-rotated"_s);
}

TEST_F(OAuthTokenTest, RefusalsAndUnusableAnswersSayWhyWithoutASecret)
{
    struct Case {
        Answer answer;
        ChannelError::Kind kind;
        QString says;
    };
    const QList<Case> cases = {
        {HttpTestServer::json(R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})",
                              400, "Bad Request"),
         ChannelError::Kind::AccountUnusable,
         u"OAuth 2.0: the token endpoint 127.0.0.1 refused the token request (HTTP 400): invalid_grant: Token has "
         "been expired or revoked. The provider refused the stored sign-in: sign in again with `parcelwick "
         "/oauth2login`"_s},
        {HttpTestServer::json(R"({"error":"invalid_client"})", 401, "Unauthorized"),
         ChannelError::Kind::AccountUnusable, u"refused the token request (HTTP 401): invalid_client"_s},
        {HttpTestServer::json(R"({"error":"temporarily_unavailable"})", 503, "Busy"), ChannelError::Kind::Temporary,
         u"temporarily_unavailable"_s},
        // A provider that echoes what it was sent, or another token, has it hidden.
        {HttpTestServer::json(R"({"error":"invalid_request","error_description":"bad refresh_token )" +
                                  RefreshToken.toUtf8() + R"( for at-Token-9xQ2LmP7zK8vB4nT6yW3dF"})",
                              400),
         ChannelError::Kind::Temporary, u"invalid_request: bad refresh_token (hidden) for (hidden)"_s},
        {Answer{502, "Bad Gateway", {{"Content-Type", "text/html"}}, "<html>down</html>"},
         ChannelError::Kind::Temporary, u"OAuth 2.0: the token endpoint 127.0.0.1 answered HTTP 502 Bad Gateway"_s},
        {HttpTestServer::json(R"({"token_type":"Bearer","expires_in":3600})"), ChannelError::Kind::Temporary,
         u"holds no access token"_s},
        {Answer{200, "OK", {{"Content-Type", "text/plain"}}, "access_token=at-Token-1"}, ChannelError::Kind::Temporary,
         u"is not a JSON object"_s},
        {HttpTestServer::json(R"({"access_token":"at-Token 1","token_type":"Bearer"})"), ChannelError::Kind::Temporary,
         u"holds characters that a bearer token cannot have"_s},
        {HttpTestServer::json(R"({"access_token":"at-Token-1","token_type":"mac"})"), ChannelError::Kind::Temporary,
         u"a token of type \"mac\""_s},
    };
    for (const Case &c : cases) {
        endpoint.server.setAnswer(c.answer);
        const auto failure = failureOf(settings());
        ASSERT_TRUE(failure.has_value()) << c.says.toStdString();
        EXPECT_TRUE(failure->text().contains(c.says)) << c.says.toStdString();
        EXPECT_EQ(failure->kind(), c.kind) << c.says.toStdString();
        EXPECT_FALSE(holdsSecret(failure->text())) << c.says.toStdString();
    }
}

TEST_F(OAuthTokenTest, TheTokenUrlMustBeHttpsUnlessItIsLoopback)
{
    HttpTestServer plain;
    plain.setAnswer(HttpTestServer::json(R"({"access_token":"at-Token-plain","expires_in":3600})"));
    EXPECT_EQ(source.obtain(settings(plain.url(u"/token"_s)), limits).accessToken, u"at-Token-plain"_s);

    struct Case {
        QString url;
        QString says; // empty: the address is taken (the connection then fails on a closed port)
    };
    const QList<Case> cases = {
        {u"http://oauth.example.com/token"_s, u"must use https"_s},
        {u"http://user:pw@10.0.0.1/token"_s, u"OAuth2TokenURL http://10.0.0.1/token is refused"_s},
        {u"ftp://127.0.0.1/token"_s, u"is not an https URL"_s},
        {u"token"_s, u"is not an https URL"_s},
        {u"http://localhost:1/token"_s, {}},
        {u"http://[::1]:1/token"_s, {}},
        {u"HTTP://127.0.0.1:1/token"_s, {}},
    };
    for (const Case &c : cases) {
        const auto failure = failureOf(settings(c.url));
        ASSERT_TRUE(failure.has_value()) << c.url.toStdString();
        const QString expected = c.says.isEmpty() ? u"the access token could not be fetched"_s : c.says;
        EXPECT_TRUE(failure->text().contains(expected)) << c.url.toStdString() << ": " << failure->text().toStdString();
    }

    OAuthTokenSettings incomplete = settings();
    incomplete.tokenUrl.clear();
    EXPECT_TRUE(failureOf(incomplete).value_or(ChannelError({})).text().contains(u"no OAuth2TokenURL"_s));
    incomplete = settings();
    incomplete.refreshToken.clear();
    EXPECT_TRUE(failureOf(incomplete).value_or(ChannelError({})).text().contains(u"no refresh token is stored"_s));
    incomplete = settings();
    incomplete.clientId.clear();
    EXPECT_TRUE(failureOf(incomplete).value_or(ChannelError({})).text().contains(u"no client ID"_s));
}

TEST(OAuthTokenCommand, SplitsWordsByItsQuotingRules)
{
    struct Case {
        QString command;
        QStringList words;
    };
    const QList<Case> cases = {
        {u"  pass  show\tmail/token "_s, {u"pass"_s, u"show"_s, u"mail/token"_s}},
        {u"gpg -d '/home/jan/My Tokens/t.gpg'"_s, {u"gpg"_s, u"-d"_s, u"/home/jan/My Tokens/t.gpg"_s}},
        {uR"(sh -c "echo \"a b\" \\ 'x'")"_s, {u"sh"_s, u"-c"_s, uR"(echo "a b" \ 'x')"_s}},
        {uR"(a\ b c\'d "\n" '')"_s, {u"a b"_s, u"c'd"_s, uR"(\n)"_s, QString()}},
        {uR"(pre'fix'"ed" next)"_s, {u"prefixed"_s, u"next"_s}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(splitTokenCommand(c.command), c.words) << c.command.toStdString();
    for (const QString &bad : {u"gpg 'open"_s, u"gpg \"open"_s, u"gpg \\"_s, u"   "_s})
        EXPECT_THROW((void)splitTokenCommand(bad), ChannelError) << bad.toStdString();
}

TEST(OAuthTokenCommand, TakesTheFirstLineAndReportsFailuresWithoutTheToken)
{
    OAuthTokenSource source;
    const OAuthTokenLimits limits{{5000, 5000}, 10000};
    const auto run = [&](const QString &command) {
        OAuthTokenSettings settings;
        settings.tokenCommand = command;
        return source.obtain(settings, limits);
    };
    const OAuthToken token = run(u"printf 'at-Token-cmd\\r\\nsecond line\\n'"_s);
    EXPECT_EQ(token.accessToken, u"at-Token-cmd"_s);
    EXPECT_FALSE(token.fromCache);
    EXPECT_FALSE(run(u"printf 'at-Token-cmd\\n'"_s).fromCache); // run again, never kept

    struct Case {
        QString command;
        QString says;
        int commandMs = 10000;
    };
    const QList<Case> cases = {
        // Only the first line of standard error is quoted, and only when no run of 16 characters
        // without a blank could be a password or token the command echoed.
        {u"sh -c 'echo gpg: decryption failed >&2; echo at-Token-9xQ2LmP7 >&2; exit 3'"_s,
         u"OAuth 2.0: OAuth2TokenCommand \"sh\" ended with exit code 3: gpg: decryption failed"_s},
        {u"sh -c 'printf \"\\n  invalid user\\t\\033[0m\\r\\n\" >&2; exit 2'"_s,
         u"\"sh\" ended with exit code 2: invalid user \\x1b[0m"_s},
        {u"sh -c 'echo at-Token-9xQ2LmP7zK8vB4nT6yW3dF; echo leaked at-Token-9xQ2LmP7zK8vB4nT6yW3dF >&2; exit 1'"_s,
         u"exit code 1 (its error output is not quoted: it may hold a secret)"_s},
        {u"sh -c 'echo password for jan: at-Token-1234567 >&2; exit 1'"_s, u"exit code 1 (its error output"_s},
        {u"sh -c 'echo password for jan: 0123456789abcde >&2; exit 1'"_s,
         u"exit code 1: password for jan: 0123456789abcde"_s},
        {u"sh -c 'kill -9 $$'"_s, u"\"sh\" crashed"_s},
        {u"printf 'the-Secret-token is here\\n'"_s,
         u"the first line that OAuth2TokenCommand \"printf\" printed is not an access token"_s},
        {u"true"_s, u"\"true\" printed no token"_s},
        {u"/nonexistent/token-helper"_s, u"\"/nonexistent/token-helper\" could not be started"_s},
        {u"sleep 30"_s, u"\"sleep\" printed no token within 0.3 s"_s, 300},
    };
    for (const Case &c : cases) {
        OAuthTokenSettings settings;
        settings.tokenCommand = c.command;
        try {
            (void)source.obtain(settings, {{5000, 5000}, c.commandMs});
            ADD_FAILURE() << c.command.toStdString();
        } catch (const ChannelError &e) {
            EXPECT_TRUE(e.text().contains(c.says)) << c.says.toStdString();
            EXPECT_FALSE(holdsSecret(e.text())) << c.says.toStdString();
        }
    }
}

// A command that started a helper and hangs is stopped with everything it started.
TEST(OAuthTokenCommand, AHangingCommandEndsWithWhatItStarted)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(u"helper.pid"_s);
    OAuthTokenSettings settings;
    settings.tokenCommand = u"sh -c 'sleep 300 & echo $! > \"$0\"; sleep 300' "_s + pidFile;
    OAuthTokenSource source;
    try {
        (void)source.obtain(settings, {{5000, 5000}, 500});
        ADD_FAILURE() << "a token";
    } catch (const ChannelError &e) {
        EXPECT_TRUE(e.text().contains(u"printed no token within 0.5 s"_s)) << e.text().toStdString();
    }
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray helper = file.readAll().trimmed();
    ASSERT_FALSE(helper.isEmpty());
    EXPECT_TRUE(waitFor([&] { return !QFile::exists(u"/proc/"_s + QString::fromLatin1(helper)); }))
        << "helper " << helper.constData() << " lives on";
}
