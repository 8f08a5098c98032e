/*
 * Runs the browser sign-in flow against a local OAuth provider and checks what the user, the
 * provider and the caller get to see. The fixture's begin() builds and starts a sign-in, a test
 * then plays the browser with visitInBrowser() or hands text to submitPasted(), and
 * waitForResult() runs until the finished signal has filled the shared result. Tests that start
 * several sign-ins set the results counter back to zero before the next begin(), or the wait would
 * end on the earlier outcome. Separate tests cover the PKCE pair and the settings read from a
 * configuration.
 */
#include "oauth/OAuthSignIn.h"
#include "channels/ChannelError.h"
#include "config/MailConfig.h"
#include "oauth/OAuthToken.h"

#include "support/OAuthProvider.h"
#include "support/Wait.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <optional>

#include <algorithm>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace parcelwick::channels;
using namespace parcelwick::oauth;

using namespace Qt::StringLiterals;

namespace {
// Given to both the provider and the settings, so the code exchange passes unless a test changes
// one side. expectNoSecretIn() searches for this same value.
const QString ClientSecret = u"cs-Oglzft-4mC4wU4bT0iL3hA1sD3nJ0"_s;

QMap<QString, QString> queryOf(const QUrl &url)
{
    QMap<QString, QString> items;
    // Full decoding lets tests compare with plain text, such as a scope that holds a space. A name
    // that occurs twice keeps its last value, because insert() replaces.
    for (const auto &[name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        items.insert(name, value);
    return items;
}

class OAuthSignInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so no test goes on with a
        // provider that failed to start.
        ASSERT_TRUE(provider.isValid());
        provider.clientSecret = ClientSecret;
    }

    OAuthSignInSettings settings() const
    {
        // Built afresh at each call and returned by value, so a test can spoil its own copy
        // without touching the next sign-in.
        OAuthSignInSettings s;
        s.provider = u"custom"_s;
        s.authUrl = provider.authorizeUrl();
        s.tokenUrl = provider.tokenUrl();
        s.clientId = provider.clientId;
        s.clientSecret = ClientSecret;
        s.scope = u"https://mail.example/ offline_access"_s;
        return s;
    }

    // Starts a sign-in and keeps what it ends with.
    OAuthSignIn &begin(OAuthSignInSettings s, int timeoutMs = 60000)
    {
        // emplace() destroys the sign-in held before, so a reference from an earlier begin() must
        // not be used after this.
        signIn.emplace(std::move(s));
        signIn->setTimeouts({5000, 5000});
        // Connected before start(), so a result that arrives at once is not missed. Counting the
        // signals, rather than setting a flag, lets a test notice a second finish.
        QObject::connect(&*signIn, &OAuthSignIn::finished, [this](const OAuthSignInResult &r) {
            ++results;
            result = r;
        });
        signIn->start(timeoutMs);
        return *signIn;
    }
    bool waitForResult()
    {
        // True at once if results is already above zero, which is why the loops over cases reset
        // it first.
        return waitFor([this] { return results > 0; });
    }

    // No text the user or a log may see holds the code, the verifier, the client secret or a token.
    void expectNoSecretIn(const QString &text)
    {
        EXPECT_FALSE(text.contains(ClientSecret));
        EXPECT_FALSE(text.contains(provider.refreshToken));
        // Codes and access tokens are searched for by their prefix, so the check needs no record
        // of the exact values handed out.
        EXPECT_FALSE(text.contains(u"code/"_s));
        EXPECT_FALSE(text.contains(u"at-Token"_s));
        // A sign-in refused before the code exchange leaves no token form, and last() must not be
        // called on an empty list.
        if (!provider.tokenForms.isEmpty()) {
            EXPECT_FALSE(text.contains(provider.tokenForms.last().value(u"code_verifier"_s)));
        }
    }

    // Declared before signIn, so it is destroyed after it and the sign-in never outlives the
    // provider it talks to.
    OAuthProvider provider;
    std::optional<OAuthSignIn> signIn;
    OAuthSignInResult result;
    int results = 0;
};
} // namespace

TEST(Pkce, ChallengeIsTheS256OfTheVerifier)
{
    // RFC 7636, appendix B.
    EXPECT_EQ(pkceChallenge(u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_s),
              u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_s);
    const PkcePair a = makePkcePair();
    const PkcePair b = makePkcePair();
    // 32 bytes are 256 bits; at 6 bits a character, unpadded base64url needs 43 characters, which
    // is also the shortest verifier RFC 7636 allows.
    EXPECT_EQ(a.verifier.size(), 43);
    EXPECT_NE(a.verifier, b.verifier);
    EXPECT_EQ(a.challenge, pkceChallenge(a.verifier));
}

TEST_F(OAuthSignInTest, TheBrowserIsSentBackToLoopbackAndTheCodeBuysARefreshTokenThatWorks)
{
    OAuthSignIn &flow = begin(settings());
    const QUrl address = flow.authorizationUrl();
    const BrowserVisit visit = visitInBrowser(address);
    ASSERT_TRUE(waitForResult());
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.refreshToken, provider.refreshToken);
    EXPECT_EQ(visit.authorizeStatus, 302);
    EXPECT_EQ(visit.redirectStatus, 200) << visit.error.toStdString();
    EXPECT_TRUE(visit.page.contains("signed in")) << visit.page.constData();

    // What the provider was asked: the code flow with an S256 challenge and a loopback redirect
    // on the port this sign-in listens on.
    ASSERT_EQ(provider.authorizations.size(), 1);
    const QMap<QString, QString> asked = provider.authorizations.first();
    EXPECT_EQ(asked.value(u"response_type"_s), u"code"_s);
    EXPECT_EQ(asked.value(u"code_challenge_method"_s), u"S256"_s);
    EXPECT_EQ(asked.value(u"scope"_s), u"https://mail.example/ offline_access"_s);
    EXPECT_EQ(asked.value(u"redirect_uri"_s), flow.redirectUri());
    EXPECT_TRUE(flow.redirectUri().startsWith(u"http://127.0.0.1:"_s)) << flow.redirectUri().toStdString();
    EXPECT_GE(asked.value(u"state"_s).size(), 32);
    // The code exchange: verifier, redirect and client secret (the provider checked them all).
    ASSERT_EQ(provider.tokenForms.size(), 1);
    EXPECT_EQ(provider.tokenForms.first().value(u"grant_type"_s), u"authorization_code"_s);
    EXPECT_EQ(provider.tokenForms.first().value(u"client_secret"_s), ClientSecret);

    // The port is let go, and the refresh token is the one the senders then use.
    QTcpSocket late;
    // The port is taken from the redirect address after the sign-in has finished; a connection
    // that still succeeds would mean the listener was left open.
    late.connectToHost(u"127.0.0.1"_s, QUrl(flow.redirectUri()).port());
    EXPECT_FALSE(late.waitForConnected(2000));
    OAuthTokenSource source;
    const OAuthToken token = source.obtain(
        OAuthTokenSettings{provider.tokenUrl(), provider.clientId, ClientSecret, result.refreshToken, {}, {}},
        OAuthTokenLimits{{5000, 5000}, 5000});
    EXPECT_TRUE(token.accessToken.startsWith(u"at-Token-"_s));
    // Checked last, so a second finished signal sent during the steps above would be counted too.
    EXPECT_EQ(results, 1);
}

// With every file descriptor taken, a connection cannot be accepted; the listener rests and takes
// it, and the browser's answer, once descriptors are free again.
TEST_F(OAuthSignInTest, TheListenerOutlivesRunningOutOfFileDescriptors)
{
    OAuthSignIn &flow = begin(settings());
    int acceptErrors = 0;
    // The listener is found as a child of the sign-in, which gives the test its accept errors
    // without a special accessor.
    for (QTcpServer *server : flow.findChildren<QTcpServer *>())
        QObject::connect(server, &QTcpServer::acceptError, [&] { ++acceptErrors; });
    // Connected while descriptors are still free. The kernel completes the connection from the
    // listen backlog, and waitForConnected() does not run the event loop, so the accept itself is
    // still pending when the table is filled.
    QTcpSocket early;
    early.connectToHost(u"127.0.0.1"_s, QUrl(flow.redirectUri()).port());
    ASSERT_TRUE(early.waitForConnected(ProcessWaitMs));

    // A lower limit for the moment, so filling the table takes few descriptors wherever this runs.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit lower = limit;
    // Only the soft limit changes, so it can be raised again afterwards. A limit of 1024 stays
    // 1024, while 1048576 becomes 4096.
    lower.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lower), 0);
    QList<int> taken;
    // Each pass duplicates descriptor 0 into the lowest free number, until fcntl() returns -1
    // because the limit is reached.
    for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;)
        taken << fd;
    // The outcome is kept and asserted after the clean-up. An ASSERT here would return at once and
    // leave the process without descriptors for the tests that follow.
    const bool refused = waitFor([&] { return acceptErrors > 0; });
    for (const int fd : std::as_const(taken))
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_TRUE(refused);

    const BrowserVisit visit = visitInBrowser(flow.authorizationUrl());
    ASSERT_TRUE(waitForResult()) << visit.error.toStdString();
    EXPECT_TRUE(result.ok) << result.error.toStdString();
}

TEST_F(OAuthSignInTest, AnAnswerWithAnotherStateIsTurnedAwayAndTheSignInGoesOn)
{
    OAuthSignIn &flow = begin(settings());
    // A page in the browser that fires the redirect address with its own code (login CSRF).
    QUrl forged(flow.redirectUri());
    // The redirect address is right but the state is not the one this sign-in sent out, so the
    // code must not be exchanged.
    forged.setQuery(u"code=evil-code&state=not-ours"_s);
    const BrowserVisit forgedVisit = visitInBrowser(forged, false);
    // The first address visited is the listener's own here, so authorizeStatus holds the
    // listener's answer and not the provider's.
    EXPECT_EQ(forgedVisit.authorizeStatus, 400);
    // submitPasted() returns the reason for a rejection, or an empty string when it accepts. A
    // pasted address must pass the same state check as a browser request.
    EXPECT_EQ(flow.submitPasted(forged.toString()).contains(u"another sign-in"_s), true);
    // Requests that are not an answer at all are turned away too.
    const BrowserVisit favicon = visitInBrowser(QUrl(flow.redirectUri() + u"favicon.ico"_s), false);
    EXPECT_EQ(favicon.authorizeStatus, 404);
    // Neither the forged answer nor the stray request may finish the sign-in or reach the token
    // endpoint; the genuine visit below must still succeed.
    EXPECT_EQ(results, 0);
    EXPECT_TRUE(provider.tokenForms.isEmpty());

    visitInBrowser(flow.authorizationUrl());
    ASSERT_TRUE(waitForResult());
    EXPECT_TRUE(result.ok) << result.error.toStdString();
}

TEST_F(OAuthSignInTest, TheAddressOrTheCodeCanBePastedWhenTheBrowserIsElsewhere)
{
    struct Case {
        const char *what;
        bool codeOnly;
    };
    for (const Case c : {Case{"whole address", false}, Case{"code alone", true}}) {
        SCOPED_TRACE(c.what);
        results = 0;
        OAuthSignIn &flow = begin(settings());
        // The browser cannot reach this machine's loopback: the redirect is not followed.
        const BrowserVisit visit = visitInBrowser(flow.authorizationUrl(), false);
        ASSERT_TRUE(visit.location.isValid());
        // Two rejected pastes, one plain text and one an address with a state but no code. Both
        // must leave the sign-in waiting, since the good paste comes after them.
        EXPECT_FALSE(flow.submitPasted(u"not a code at all"_s).isEmpty());
        EXPECT_FALSE(flow.submitPasted(u"http://127.0.0.1:1/?state=x"_s).isEmpty());
        // A code pasted alone carries no state to compare, unlike the whole address, so the two
        // cases take different input to the same success.
        const QString pasted = c.codeOnly ? queryOf(visit.location).value(u"code"_s) : visit.location.toString();
        // Blanks and a line break, as copying often adds, must not spoil the paste.
        EXPECT_EQ(flow.submitPasted(u"  "_s + pasted + u"\n"_s), QString());
        ASSERT_TRUE(waitForResult());
        EXPECT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_FALSE(flow.submitPasted(pasted).isEmpty()); // answered already
    }
}

TEST_F(OAuthSignInTest, RefusalsEndTheSignInWithTheReasonAndNoSecret)
{
    // arrange changes the provider, the settings or neither side's other values before the start;
    // says is a part of the error text that must come back.
    struct Case {
        const char *what;
        std::function<void(OAuthProvider &, OAuthSignInSettings &)> arrange;
        QString says;
    };
    const QList<Case> cases = {
        {"the user refuses", [](OAuthProvider &p, OAuthSignInSettings &) { p.deny = true; },
         u"refused the sign-in: access_denied: The user said no"_s},
        {"no refresh token", [](OAuthProvider &p, OAuthSignInSettings &) { p.withholdRefreshToken = true; },
         u"gave no refresh token"_s},
        {"wrong client secret",
         [](OAuthProvider &, OAuthSignInSettings &s) { s.clientSecret = u"cs-Secret-Wrong-9xQ2mL"_s; },
         u"invalid_client"_s},
        {"no token endpoint",
         [](OAuthProvider &, OAuthSignInSettings &s) { s.tokenUrl = u"http://127.0.0.1:1/token"_s; },
         u"could not be fetched"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The provider is shared by all cases, so its switches are cleared first; otherwise the
        // refusal of the first case would also end the second.
        provider.deny = false;
        provider.withholdRefreshToken = false;
        OAuthSignInSettings s = settings();
        c.arrange(provider, s);
        results = 0;
        OAuthSignIn &flow = begin(s);
        const BrowserVisit visit = visitInBrowser(flow.authorizationUrl());
        ASSERT_TRUE(waitForResult());
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.error.contains(c.says)) << result.error.toStdString();
        EXPECT_TRUE(result.refreshToken.isEmpty());
        // The page reports failures of the token request too, so the browser's answer has to wait
        // until the exchange is over.
        EXPECT_TRUE(visit.page.contains("could not sign in")) << visit.page.constData();
        expectNoSecretIn(result.error);
        expectNoSecretIn(QString::fromUtf8(visit.page));
        // expectNoSecretIn() looks for the right client secret, while one case sends a different
        // one, which needs its own check.
        EXPECT_FALSE(result.error.contains(u"cs-Secret-Wrong"_s));
    }
}

TEST_F(OAuthSignInTest, NoAnswerWithinTheTimeEndsTheSignIn)
{
    // Nothing visits the address, so the 300 ms limit is what ends this sign-in, well before the
    // 60000 ms default.
    begin(settings(), 300);
    ASSERT_TRUE(waitForResult());
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.contains(u"no answer from the browser"_s)) << result.error.toStdString();
}

TEST(OAuthSignInSettings, PresetsAndWhatTheAddressAsksPerProvider)
{
    QTemporaryDir dir;
    struct Case {
        QString provider;
        QString tokenCommand;
        QString clientId;
        QString says;           // an error, or empty
        QString redirectHost;   // when it starts
        QStringList extraQuery; // items the address must hold
    };
    // A row with an empty says must start; the others must throw. The provider name is written
    // both as "Google" and "google", so its case must not matter.
    const QList<Case> cases = {
        {u"Google"_s,
         {},
         u"id-1"_s,
         {},
         u"127.0.0.1"_s,
         {u"access_type=offline"_s, u"prompt=consent"_s, u"scope=https://mail.google.com/"_s,
          u"login_hint=jan@example.com"_s}},
        {u"microsoft"_s,
         {},
         u"id-1"_s,
         {},
         u"localhost"_s,
         {u"scope=https://outlook.office.com/SMTP.Send offline_access"_s}},
        {{}, {}, u"id-1"_s, u"no OAuth2Provider"_s, {}, {}},
        {u"yahoo"_s, {}, u"id-1"_s, u"is not known"_s, {}, {}},
        {u"google"_s, {}, {}, u"no client ID"_s, {}, {}},
        {u"google"_s, u"pass show mail-token"_s, u"id-1"_s, u"OAuth2TokenCommand is set"_s, {}, {}},
        {u"custom"_s, {}, u"id-1"_s, u"no OAuth2AuthURL"_s, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.provider.toStdString() + " " + c.says.toStdString());
        // The rows share one file path, so each sets all the values that vary, even to empty, and
        // cannot depend on what an earlier row left.
        TMailConfig config(dir.filePath(u"parcelwick.ini"_s));
        config.setOAuth2Provider(c.provider);
        config.setOAuth2TokenCommand(c.tokenCommand);
        config.setOAuth2ClientId(c.clientId);
        config.setSMTPUser(u"jan@example.com"_s);
        try {
            OAuthSignIn flow(OAuthSignInSettings::fromConfig(config));
            // Reached only when nothing was thrown, so a row that expects an error fails here if
            // the settings are accepted.
            EXPECT_TRUE(c.says.isEmpty());
            flow.start();
            EXPECT_EQ(QUrl(flow.redirectUri()).host(), c.redirectHost);
            const QMap<QString, QString> asked = queryOf(flow.authorizationUrl());
            EXPECT_EQ(asked.value(u"redirect_uri"_s), flow.redirectUri());
            for (const QString &item : c.extraQuery) {
                // Splits at the first equals sign: for "prompt=consent" eq is 6, giving the name
                // "prompt" and, from position 7, the value "consent". Later equals signs would
                // stay in the value.
                const qsizetype eq = item.indexOf(u'=');
                EXPECT_EQ(asked.value(item.left(eq)), item.mid(eq + 1));
            }
        } catch (const ChannelError &e) {
            EXPECT_FALSE(c.says.isEmpty()) << e.text().toStdString();
            EXPECT_TRUE(e.text().contains(c.says)) << e.text().toStdString();
        }
    }
}
