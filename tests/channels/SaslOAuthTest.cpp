/*
 * Checks the two bearer-token mechanisms, XOAUTH2 and OAUTHBEARER, from selection through to a
 * refused login. Credentials built by one helper go either to the selection function, whose result
 * is compared by mechanism name and order, or to a mechanism whose messages are compared byte for
 * byte. The dialogue tests rely on call order: the first message carries the token, the next
 * server challenge is read as an error status, and a further one throws. Malformed tokens and user
 * names must throw before any message is returned.
 */
#include "sasl/SaslOAuth.h"
#include "channels/ChannelError.h"
#include "sasl/Sasl.h"

#include "SaslNames.h"

#include <gtest/gtest.h>

using namespace parcelwick::channels;
using namespace parcelwick::sasl;

using namespace Qt::StringLiterals;

namespace {
// The password defaults to empty, yet PLAIN and LOGIN are still expected in the selection cases,
// so selection does not depend on a password being set.
SaslCredentials tokenCredentials(const QString &user, std::optional<QString> token, const QString &password = {})
{
    // Initialisation is by position, so the order must follow the struct. The host and port given
    // here reappear in the expected OAUTHBEARER messages.
    return SaslCredentials{user, password, u"smtp.example.com"_s, {}, std::move(token), 587};
}

} // namespace

TEST(SaslBearerSelection, TokenMechanismsReplaceThePasswordOnesAndOnlyWithAToken)
{
    struct Case {
        QString offer;
        QString user;
        std::optional<QString> token;
        QByteArrayList expected;
    };
    // Expected lists follow the client's preference, not the server's order: the first offer names
    // XOAUTH2 before OAUTHBEARER, but OAUTHBEARER is tried first, and PLAIN and LOGIN drop out.
    const QList<Case> cases = {
        {u"AUTH PLAIN XOAUTH2 LOGIN OAUTHBEARER"_s, u"jan"_s, u"tok"_s, {"OAUTHBEARER", "XOAUTH2"}},
        {u"AUTH xoauth2 CRAM-MD5"_s, u"jan"_s, u"tok"_s, {"XOAUTH2"}},
        // A server that takes no token gets the password.
        {u"AUTH PLAIN LOGIN"_s, u"jan"_s, u"tok"_s, {"PLAIN", "LOGIN"}},
        // XOAUTH2 needs the user name; OAUTHBEARER then goes without an authorization identity.
        {u"AUTH XOAUTH2 OAUTHBEARER CRAM-MD5"_s, QString(), u"tok"_s, {"OAUTHBEARER"}},
        // No token: never offered, however the server asks; an empty token is none.
        {u"AUTH XOAUTH2 OAUTHBEARER PLAIN"_s, u"jan"_s, std::nullopt, {"PLAIN"}},
        {u"AUTH XOAUTH2 OAUTHBEARER PLAIN"_s, u"jan"_s, QString(), {"PLAIN"}},
    };
    for (const Case &c : cases) {
        const SaslSelection selection = selectSaslMechanisms({c.offer}, tokenCredentials(c.user, c.token));
        EXPECT_EQ(mechanismNames(selection), c.expected) << c.offer.toStdString();
    }
    const QString notOffered =
        selectSaslMechanisms({u"AUTH GSSAPI"_s}, tokenCredentials(u"jan"_s, u"tok"_s)).errorText();
    // The opening parenthesis pins OAUTHBEARER as the first name listed; ending at the comma
    // leaves the rest of the list free to change.
    EXPECT_TRUE(notOffered.contains(u"(OAUTHBEARER, XOAUTH2, PLAIN,"_s)) << notOffered.toStdString();
}

TEST(SaslBearer, InitialResponsesCarryUserHostPortAndToken)
{
    struct Case {
        QByteArray mechanism;
        QString user;
        QByteArray expected;
    };
    // The literals are split before "auth" because a hex escape takes every hex digit after it, so
    // "\x01auth" would read the "a" as part of the escape. "host" and "port" start with no hex
    // digit and need no split.
    const QList<Case> cases = {
        {"XOAUTH2", u"jan@example.com"_s,
         "user=jan@example.com\x01"
         "auth=Bearer ya29.A0-x_y~z+/==\x01\x01"},
        {"OAUTHBEARER", u"jan@example.com"_s,
         "n,a=jan@example.com,\x01host=smtp.example.com\x01port=587\x01"
         "auth=Bearer ya29.A0-x_y~z+/==\x01\x01"},
        // RFC 5801: "," and "=" in the authorization identity are escaped.
        {"OAUTHBEARER", u"a,b=c"_s,
         "n,a=a=2Cb=3Dc,\x01host=smtp.example.com\x01port=587\x01"
         "auth=Bearer ya29.A0-x_y~z+/==\x01\x01"},
        {"OAUTHBEARER", QString(),
         "n,,\x01host=smtp.example.com\x01port=587\x01"
         "auth=Bearer ya29.A0-x_y~z+/==\x01\x01"},
    };
    for (const Case &c : cases) {
        const auto mechanism = makeSaslMechanism(c.mechanism, tokenCredentials(c.user, u"ya29.A0-x_y~z+/=="_s));
        // ASSERT rather than EXPECT, since the next line dereferences the pointer.
        ASSERT_TRUE(mechanism && mechanism->canTakePart()) << c.mechanism.constData();
        EXPECT_EQ(mechanism->initialResponse(), c.expected) << c.mechanism.constData();
    }
    // A dialogue that did not send it with AUTH (the line would be too long) sends it for the
    // server's empty challenge.
    SaslXOAuth2 late(tokenCredentials(u"jan"_s, u"tok"_s));
    EXPECT_EQ(late.respond({}), "user=jan\x01"
                                "auth=Bearer tok\x01\x01");
}

TEST(SaslBearer, AnswersTheErrorStatusWithTheDummyResponseAndKeepsWhatItSaid)
{
    const QByteArray google = R"({"status":"401","schemes":"bearer","scope":"https://mail.google.com/"})";
    struct Case {
        QByteArray mechanism;
        QByteArray dummy;
    };
    for (const Case &c : {Case{"XOAUTH2", ""}, Case{"OAUTHBEARER", "\x01"}}) {
        // Sending the token first matters: without it, respond() would return the credentials
        // instead of treating the challenge as an error status.
        const auto mechanism = makeSaslMechanism(c.mechanism, tokenCredentials(u"jan"_s, u"at-Secret-77"_s));
        (void)mechanism->initialResponse();
        EXPECT_EQ(mechanism->respond(google), c.dummy) << c.mechanism.constData();
        const QString detail = mechanism->failureDetail();
        EXPECT_EQ(detail, u"the server refused the token: status \"401\", schemes \"bearer\", "
                          "scope \"https://mail.google.com/\""_s);
        EXPECT_FALSE(detail.contains(u"at-Secret-77"_s));
        // The dummy response ends the exchange, so another challenge is an error.
        EXPECT_THROW(mechanism->respond("{}"), ChannelError) << c.mechanism.constData();
    }

    struct Status {
        QByteArray challenge;
        QString detail;
    };
    // In the raw strings \r\n stays as JSON escapes, which the parser turns into real control
    // characters; the detail must show them as the visible text \x0d\x0a, keeping it on one line.
    const QList<Status> statuses = {
        // RFC 7628, section 4.3: members we do not quote are left out.
        {R"({"status":"invalid_token","scope":"example_scope","openid-configuration":"https://example.com/x"})",
         u"the server refused the token: status \"invalid_token\", scope \"example_scope\""_s},
        {R"({"status":"invalid_token\r\n250 ok"})",
         u"the server refused the token: status \"invalid_token\\x0d\\x0a250 ok\""_s},
        {R"({"other":1})", u"the server refused the token without a status"_s},
        {"not json", u"the server refused the token with a status that is not JSON"_s},
        {"", u"the server refused the token without saying why"_s},
    };
    for (const Status &s : statuses)
        EXPECT_EQ(describeBearerFailure(s.challenge), s.detail) << s.challenge.constData();
}

TEST(SaslBearer, RefusesTokensAndUserNamesThatWouldBreakTheMessage)
{
    // A space, a control character and "=" anywhere but at the end are refused; trailing "=" is
    // valid, as in the token ending in "/==" above.
    for (const QString &token : {u"at Secret"_s, u"at\x01Secret"_s, u"=atSecret"_s, u"atSecret=x"_s}) {
        SaslXOAuth2 mechanism(tokenCredentials(u"jan"_s, token));
        // A plain EXPECT_THROW would not give access to the error text, which must not repeat the
        // token.
        try {
            (void)mechanism.initialResponse();
            ADD_FAILURE() << "accepted a malformed token";
        } catch (const ChannelError &e) {
            EXPECT_FALSE(e.text().contains(u"Secret"_s));
        }
    }
    // The 0x01 byte separates fields, so this name would otherwise add a host field of its own.
    SaslOAuthBearer controlInUser(tokenCredentials(u"jan\x01host=evil"_s, u"tok"_s));
    EXPECT_THROW((void)controlInUser.initialResponse(), ChannelError);
}
