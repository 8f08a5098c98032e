/*
 * Carries out the client side of DIGEST-MD5, in which both ends prove that they know the password.
 * The first challenge is parsed into directives, checked and answered with a digest; the proof
 * expected from the server is worked out at the same time and kept. The second challenge must
 * carry that proof and is answered with an empty response. A step counter enforces this order, and
 * a malformed challenge or a wrong proof ends the exchange with a ChannelError.
 */
#include "sasl/SaslDigestMd5.h"

#include "channels/ChannelError.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <array>

using namespace parcelwick::channels;

namespace parcelwick::sasl {

using namespace Qt::StringLiterals;

namespace {

struct Directive {
    QByteArray name; // in lower case
    QByteArray value;
};

bool isLinearSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isTokenChar(char c)
{
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, while as
    // unsigned values they plainly fail the upper bound.
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && !QByteArrayView("()<>@,;:\\\"/[]?={}").contains(c);
}

[[noreturn]] void malformed(const QString &why)
{
    throw ChannelError(u"The SMTP server sent a malformed DIGEST-MD5 challenge: "_s % why);
}

// The comma-separated name=value list of RFC 2831; values are tokens or quoted strings.
QList<Directive> parseDirectives(const QByteArray &text)
{
    QList<Directive> directives;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skipSpace = [&] {
        while (i < n && isLinearSpace(text[i]))
            ++i;
    };
    while (true) {
        // Empty list elements are skipped, so ",,a=1," yields one directive. Each later pass
        // consumes at least one name character or throws, so the loop must end.
        while (i < n && (isLinearSpace(text[i]) || text[i] == ','))
            ++i;
        if (i == n)
            break;
        Directive directive;
        while (i < n && isTokenChar(text[i]))
            directive.name += text[i++];
        if (directive.name.isEmpty())
            malformed(u"a directive has no name"_s);
        directive.name = directive.name.toLower();
        skipSpace();
        if (i == n || text[i] != '=')
            malformed(u"directive %1 has no value"_s.arg(QString::fromLatin1(directive.name)));
        ++i;
        skipSpace();
        if (i < n && text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                const char c = text[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    // A backslash as the very last byte has nothing to escape; leaving the loop
                    // with closed still false reports it as an unterminated string.
                    if (i == n)
                        break;
                    directive.value += text[i++];
                } else {
                    directive.value += c;
                }
            }
            if (!closed)
                malformed(u"an unterminated quoted string"_s);
        } else {
            // An unquoted value may come out empty, as in "nonce="; callers that need content
            // check for it themselves.
            while (i < n && isTokenChar(text[i]))
                directive.value += text[i++];
        }
        skipSpace();
        if (i < n && text[i] != ',')
            malformed(u"unexpected text after directive %1"_s.arg(QString::fromLatin1(directive.name)));
        directives << directive;
    }
    return directives;
}

// Undoes the unescaping of parseDirectives(): values are held without their backslashes, so a"b
// has to go out as "a\"b".
QByteArray quoted(const QByteArray &value)
{
    QByteArray out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

QByteArray md5(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5);
}

// With charset=utf-8 a text that fits ISO 8859-1 is still hashed in it, so that stored digests
// stay shared with HTTP (RFC 2831, 2.1.2.1); without the charset only ISO 8859-1 is allowed.
QByteArray hashForm(const QString &text, bool utf8Allowed, const QString &what)
{
    const bool latin1 = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
    // "é" (U+00E9) becomes the single byte E9 even when UTF-8 is allowed, whereas "€" (U+20AC)
    // goes on to the UTF-8 branch or the error.
    if (latin1)
        return text.toLatin1();
    if (!utf8Allowed)
        throw ChannelError(
            u"The %1 is not ISO 8859-1 text and the SMTP server's DIGEST-MD5 does not take UTF-8"_s.arg(what));
    return text.toUtf8();
}

QByteArray randomClientNonce()
{
    std::array<quint32, 4> words;
    QRandomGenerator::system()->generate(words.begin(), words.end());
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), sizeof words);
    // 16 random bytes make 24 base64 characters, of which the two padding signs are dropped,
    // leaving 22.
    return bytes.toBase64(QByteArray::OmitTrailingEquals);
}

} // namespace

// With service type "smtp" and host "mail.example.org" the URI is "smtp/mail.example.org". It
// enters both digests and is also sent, so all three must use the same bytes.
SaslDigestMd5::SaslDigestMd5(const SaslCredentials &credentials, const QByteArray &serviceType)
    : m_credentials(credentials)
    , m_digestUri(serviceType + '/' + credentials.host.toUtf8())
{
}

QByteArray SaslDigestMd5::respond(const QByteArray &challenge)
{
    switch (m_step) {
    case 0: {
        QByteArray response = firstResponse(challenge);
        // Advanced only after firstResponse() returns, so m_expectedProof is set whenever step 1
        // is reached.
        m_step = 1;
        return response;
    }
    case 1:
        checkServerProof(challenge);
        m_step = 2;
        return {};
    default:
        throw ChannelError(u"The SMTP server sent DIGEST-MD5 a third challenge"_s);
    }
}

QByteArray SaslDigestMd5::firstResponse(const QByteArray &challenge)
{
    if (challenge.size() >= 2048)
        malformed(u"it is 2048 bytes or longer"_s);
    QByteArray realm;
    bool realmSeen = false;
    std::optional<QByteArray> nonce, qop, charset, algorithm;
    // Directives not named in this loop are ignored, even when repeated. Of those handled, only
    // realm may occur more than once.
    for (const Directive &directive : parseDirectives(challenge)) {
        auto once = [&](std::optional<QByteArray> &slot) {
            if (slot)
                malformed(u"directive %1 appears twice"_s.arg(QString::fromLatin1(directive.name)));
            slot = directive.value;
        };
        if (directive.name == "realm") {
            // Several realms may be offered; we have no setting to choose, so take the first.
            if (!realmSeen)
                realm = directive.value;
            realmSeen = true;
        } else if (directive.name == "nonce") {
            once(nonce);
        } else if (directive.name == "qop") {
            once(qop);
        } else if (directive.name == "charset") {
            once(charset);
        } else if (directive.name == "algorithm") {
            once(algorithm);
        }
    }
    if (!nonce || nonce->isEmpty())
        malformed(u"it has no nonce"_s);
    if (!algorithm || algorithm->toLower() != "md5-sess")
        malformed(u"its algorithm is not md5-sess"_s);
    if (charset && charset->toLower() != "utf-8")
        malformed(u"its charset is not utf-8"_s);
    // A challenge without qop is accepted as offering plain authentication. If it is present,
    // "auth-int,auth" passes and "auth-int" alone does not.
    if (qop) {
        const QList<QByteArray> options = qop->split(',');
        const bool auth = std::any_of(options.cbegin(), options.cend(),
                                      [](const QByteArray &option) { return option.trimmed().toLower() == "auth"; });
        if (!auth)
            throw ChannelError(u"The SMTP server's DIGEST-MD5 does not offer authentication alone (qop auth)"_s);
    }

    // Any charset other than utf-8 was rejected above, so its mere presence settles the encoding.
    const bool utf8 = charset.has_value();
    const QString realmText = utf8 ? QString::fromUtf8(realm) : QString::fromLatin1(realm);
    const QByteArray user = hashForm(m_credentials.user, utf8, u"SMTP user name"_s);
    const QByteArray password = hashForm(m_credentials.password, utf8, u"SMTP password"_s);
    const QByteArray realmHashed = hashForm(realmText, utf8, u"DIGEST-MD5 realm"_s);
    const QByteArray cnonce = m_credentials.clientNonce ? m_credentials.clientNonce() : randomClientNonce();
    // The count of requests made with this nonce, as eight hex digits. It stays at 1 because a
    // nonce is answered only once here.
    const QByteArray nc = "00000001";

    // The inner MD5 goes in as its 16 raw bytes, not as hex; only the hash of the whole of A1 is
    // turned into hex. Mixing up the two forms gives a digest the server will not match.
    const QByteArray a1 = md5(user + ':' + realmHashed + ':' + password) + ':' + *nonce + ':' + cnonce;
    const QByteArray hashedA1 = md5(a1).toHex();
    auto digest = [&](const QByteArray &a2) {
        return md5(hashedA1 + ':' + *nonce + ':' + nc + ':' + cnonce + ":auth:" + md5(a2).toHex()).toHex();
    };
    // The server's proof differs from our response only in lacking the word "AUTHENTICATE" before
    // the colon. It is computed now because the nonces and the hashed password are locals of this
    // call.
    m_expectedProof = digest(':' + m_digestUri);

    QByteArray response;
    if (utf8)
        response += "charset=utf-8,";
    // The name sent can differ in bytes from the name hashed: under UTF-8 "é" is sent as C3 A9 but
    // hashed as E9.
    response += "username=" + quoted(utf8 ? m_credentials.user.toUtf8() : user);
    // Tests whether a realm was seen, not whether it has content: an empty realm is echoed as "",
    // and a missing one is left out. In both cases the hash uses an empty realm.
    if (realmSeen)
        response += ",realm=" + quoted(realm);
    response += ",nonce=" + quoted(*nonce) + ",nc=" + nc + ",cnonce=" + quoted(cnonce) +
                ",digest-uri=" + quoted(m_digestUri) + ",response=" + digest("AUTHENTICATE:" + m_digestUri) +
                ",qop=auth";
    return response;
}

void SaslDigestMd5::checkServerProof(const QByteArray &challenge) const
{
    std::optional<QByteArray> proof;
    for (const Directive &directive : parseDirectives(challenge)) {
        if (directive.name == "rspauth")
            proof = directive.value;
    }
    if (!proof)
        malformed(u"the second challenge holds no rspauth"_s);
    // Our digest is lower-case hex, so the server's is lowered first and upper-case digits are
    // accepted too.
    if (proof->toLower() != m_expectedProof)
        throw ChannelError(u"The SMTP server's DIGEST-MD5 proof (rspauth) is wrong: it does not know the password"_s);
}

} // namespace parcelwick::sasl
