/*
 * Sends an OAuth 2.0 access token to an SMTP server as one SASL message and turns a refusal into
 * readable text. SaslBearer runs the conversation: it checks the token and user name, lets the
 * subclass lay out the message, and moves m_step from Start through Sent to Answered. What
 * describeBearerFailure() makes of the server's refusal stays in m_failure for the caller's error.
 */
#include "sasl/SaslOAuth.h"

#include "channels/ChannelError.h"
#include "http/JsonAnswer.h"

#include <algorithm>

using namespace parcelwick::channels;
using namespace parcelwick::http;

namespace parcelwick::sasl {

using namespace Qt::StringLiterals;

namespace {
// What of an untrusted value goes into an error text.
constexpr qsizetype MaxQuoted = 200;

QString quoted(const QString &value)
{
    // The limit counts the raw value, before printable(). A value of 201 characters loses its last
    // one and gets an ellipsis inside the closing quote; one of 200 gets none.
    const QString shown = printable(value.left(MaxQuoted));
    return u'"' + shown + (value.size() > MaxQuoted ? u"…\""_s : u"\""_s);
}
} // namespace

bool isBearerTokenText(QStringView text)
{
    qsizetype i = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool tokenChar = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                               c == u'-' || c == u'.' || c == u'_' || c == u'~' || c == u'+' || c == u'/';
        if (!tokenChar)
            break;
    }
    // Padding alone is no token, so "=" and empty text both stop here. "ab==" leaves i at 2 and
    // passes; "ab=c" fails below at the "c".
    if (i == 0)
        return false;
    for (; i < text.size(); ++i) {
        if (text[i] != u'=')
            return false;
    }
    return true;
}

QString describeBearerFailure(const QByteArray &challenge)
{
    if (challenge.isEmpty())
        return u"the server refused the token without saying why"_s;
    try {
        const JsonAnswer answer = JsonAnswer::parseObject(QString::fromUtf8(challenge));
        QStringList parts;
        // The text follows this order, not that of the JSON, and quotes only strings:
        // {"scope":"mail","status":401} gives: status 401, scope "mail".
        for (const auto name : {u"status", u"schemes", u"scope"}) {
            const JsonMember *member = answer.member(QStringView(name));
            if (!member)
                continue;
            const QString value = member->kind == JsonKind::String ? quoted(member->text) : printable(member->text);
            parts << QStringView(name).toString() + u' ' + value;
        }
        if (parts.isEmpty())
            return u"the server refused the token without a status"_s;
        return u"the server refused the token: "_s + parts.join(u", "_s);
    } catch (const ChannelError &) {
        return u"the server refused the token with a status that is not JSON"_s;
    }
}

// A missing token and an empty one both leave m_hasToken false, which makes canTakePart() refuse.
SaslBearer::SaslBearer(const SaslCredentials &credentials)
    : m_user(credentials.user)
    , m_host(credentials.host)
    , m_port(credentials.port)
    , m_token(credentials.bearerToken.value_or(QString()))
    , m_hasToken(credentials.bearerToken && !credentials.bearerToken->isEmpty())
{
}

bool SaslBearer::canTakePart() const
{
    return m_hasToken && (!needsUser() || !m_user.isEmpty());
}

std::optional<QByteArray> SaslBearer::initialResponse()
{
    // The message is made of \x01-separated fields: a user name holding a control character, or a
    // token that is no bearer token, would forge or break one.
    if (!isBearerTokenText(m_token))
        throw ChannelError(u"The OAuth 2.0 access token holds characters that a bearer token cannot have"_s);
    const QByteArray user = m_user.toUtf8();
    // The bytes of a multi-byte UTF-8 character are 0x80 or above; without the cast, a signed char
    // would make them negative and thus look like control characters.
    if (std::any_of(user.begin(), user.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        throw ChannelError(
            u"The SMTP user name holds a control character, which %1 cannot send"_s.arg(QString::fromLatin1(name())));
    // Set only after both checks, so a throw leaves the step at Start.
    m_step = Step::Sent;
    return message(user, m_token.toLatin1());
}

QByteArray SaslBearer::respond(const QByteArray &challenge)
{
    switch (m_step) {
    case Step::Start:
        if (challenge.isEmpty())
            return *initialResponse();
        break;
    case Step::Sent:
        // One refusal is answered; a further challenge finds Answered and throws.
        m_step = Step::Answered;
        m_failure = describeBearerFailure(challenge);
        return dummyResponse();
    case Step::Answered:
        break;
    }
    throw ChannelError(u"The SMTP server sent %1 an unexpected challenge"_s.arg(QString::fromLatin1(name())));
}

SaslOAuthBearer::SaslOAuthBearer(const SaslCredentials &credentials)
    : SaslBearer(credentials)
{
}

QByteArray SaslOAuthBearer::message(const QByteArray &user, const QByteArray &token) const
{
    // RFC 5801 saslname: "," and "=" would end or confuse the GS2 header.
    QByteArray authzid = user;
    // "=" has to go first: done second, it would also rewrite the "=" of each "=2C". "a=b,c"
    // becomes "a=3Db=2Cc".
    authzid.replace("=", "=3D").replace(",", "=2C");
    QByteArray out = "n," + (authzid.isEmpty() ? QByteArray() : "a=" + authzid) + ",\x01";
    out += "host=" + m_host.toUtf8() + '\x01';
    if (m_port != 0)
        out += "port=" + QByteArray::number(m_port) + '\x01';
    return out + "auth=Bearer " + token + "\x01\x01";
}

SaslXOAuth2::SaslXOAuth2(const SaslCredentials &credentials)
    : SaslBearer(credentials)
{
}

QByteArray SaslXOAuth2::message(const QByteArray &user, const QByteArray &token) const
{
    // The user goes in unescaped: fields end at \x01, which initialResponse() has already refused
    // in a user name.
    return "user=" + user + '\x01' + "auth=Bearer " + token + "\x01\x01";
}

} // namespace parcelwick::sasl
