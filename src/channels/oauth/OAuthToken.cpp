/*
 * Gets the access token a mail session logs in with, either from a command the user configured or
 * by trading the stored refresh token at the provider's token endpoint. obtain() is the way in: it
 * prefers the command, then a token kept from an earlier request, and only then asks through
 * refreshGrant() and requestOAuthTokens(), which the browser sign-in uses too. m_tokens holds kept
 * tokens with their expiry and m_successors leads from a replaced refresh token to its
 * replacement. Both are guarded by m_mutex, which is free while a request waits.
 */
#include "oauth/OAuthToken.h"

#include "channels/ChannelError.h"
#include "channels/DeliveryStop.h"
#include "config/MailConfig.h"
#include "http/HttpFormPost.h"
#include "http/JsonAnswer.h"
#include "sasl/SaslOAuth.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QHostAddress>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <csignal>

#include <sys/types.h>
#include <unistd.h>

using namespace parcelwick::channels;
using namespace parcelwick::http;
using namespace parcelwick::sasl;

namespace parcelwick::oauth {

using namespace Qt::StringLiterals;

namespace {
// A token is kept until this long before it expires, so it never runs out during a session.
constexpr qint64 ExpiryMarginMs = 60 * 1000;
// Far more than any token and a few lines of chatter.
constexpr qint64 MaxCommandOutput = 1024 * 1024;
constexpr qsizetype MaxQuoted = 300;
// A chain of replaced refresh tokens is followed this far at most.
constexpr int MaxSuccessors = 16;

QString seconds(int ms)
{
    return QString::number(ms / 1000.0);
}

bool isLoopbackHost(const QString &host)
{
    return host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

// The token URL as error texts show it: without user information, query or fragment.
QString shown(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

QString stringMember(const JsonAnswer &json, QStringView name)
{
    const JsonMember *member = json.member(name);
    return member && member->kind == JsonKind::String ? member->text : QString();
}
} // namespace

QString oauthError(const QString &text)
{
    return u"OAuth 2.0: "_s + text;
}

QString scrubbedOAuthText(QString text, const QStringList &secrets)
{
    for (const QString &secret : secrets) {
        // The client secret may be unset and thus empty; replacing an empty string would insert
        // the mark between all characters.
        if (!secret.isEmpty())
            text.replace(secret, u"(hidden)"_s);
    }
    // Catches secrets the caller does not know of: runs of 24 or more token characters that mix
    // digits, capitals and small letters. "1a2B3c4D5e6F7g8H9i0J1k2L" is hidden, while a long name
    // such as "unsupported_grant_type_value" stays readable.
    static const QRegularExpression run(u"[A-Za-z0-9\\-._~+]{24,}=*"_s);
    static const QRegularExpression digit(u"[0-9]"_s), upper(u"[A-Z]"_s), lower(u"[a-z]"_s);
    QString kept;
    qsizetype from = 0;
    for (const QRegularExpressionMatch &m : run.globalMatch(text)) {
        const QString found = m.captured();
        const bool tokenLike = found.contains(digit) && found.contains(upper) && found.contains(lower);
        kept += QStringView(text).mid(from, m.capturedStart() - from);
        kept += tokenLike ? u"(hidden)"_s : found;
        from = m.capturedEnd();
    }
    text = kept + QStringView(text).mid(from);
    text = text.simplified();
    // Cut only after hiding: half a secret left at the cut would no longer match.
    if (text.size() > MaxQuoted)
        text = text.left(MaxQuoted) + u'…';
    return printable(text);
}

QUrl checkedOAuthUrl(const QString &text, const QString &setting)
{
    if (text.trimmed().isEmpty())
        throw ChannelError(
            oauthError(u"no %1 is set (or OAuth2Provider google or microsoft, which fill it in)"_s.arg(setting)));
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"https" && scheme != u"http"))
        throw ChannelError(oauthError(u"%1 \"%2\" is not an https URL"_s.arg(setting, printable(shown(url)))));
    // Codes, refresh tokens and the client secret travel through these: never in the clear over a network.
    if (scheme == u"http" && !isLoopbackHost(url.host()))
        throw ChannelError(
            oauthError(u"%1 %2 is refused: it must use https (plain http only to a "
                       "loopback host: 127.0.0.1, ::1, localhost)"_s.arg(setting, printable(shown(url)))));
    return url;
}

// The answer is judged in a fixed order: an error member in the JSON first, whatever the status,
// then a status other than 200, then a body that is no JSON object, then the token itself. A
// refusal sent with status 400 is thus reported by its OAuth error name and not as a bare number.
OAuthGrant requestOAuthTokens(const QUrl &url, const QList<FormField> &fields, const QStringList &secrets,
                              const HttpTimeouts &timeouts)
{
    HttpFormRequest request;
    request.url = url.toString(QUrl::FullyEncoded);
    request.basicAuthorization = false; // RFC 6749 2.3.1: the client authenticates in the form, one way only
    request.fields = fields;

    HttpAnswer answer;
    try {
        answer = postForm(request, timeouts);
    } catch (const ChannelError &e) {
        throw ChannelError(oauthError(u"the access token could not be fetched: "_s + e.text()));
    }

    std::optional<JsonAnswer> json;
    // A body that cannot be parsed is no failure yet: json stays empty, and a gateway's HTML page
    // with status 502 is reported by its status below.
    try {
        json = JsonAnswer::parseObject(decodeBody(answer.body, answer.contentType));
    } catch (const ChannelError &) {
    }
    const QString host = url.host();
    const QString status = u"HTTP %1"_s.arg(answer.status);
    if (json && json->member(u"error")) {
        const QString error = stringMember(*json, u"error");
        const QString description = stringMember(*json, u"error_description");
        QString text = u"the token endpoint %1 refused the token request (%2): %3"_s.arg(
            host, status, scrubbedOAuthText(error, secrets));
        if (!description.isEmpty())
            text += u": "_s + scrubbedOAuthText(description, secrets);
        // The refresh token or code is revoked or expired, or the client is not (or no longer)
        // known: every later request meets the same refusal until the settings change.
        const bool refusedForGood = error == u"invalid_grant" || error == u"invalid_client";
        // The bare error name travels with the exception so that refreshGrant() can recognise
        // invalid_grant. Names outside the two above, such as temporarily_unavailable, count as
        // temporary.
        throw OAuthRefusal(oauthError(text),
                           refusedForGood ? ChannelError::Kind::AccountUnusable : ChannelError::Kind::Temporary, error);
    }
    if (answer.status != 200)
        throw ChannelError(oauthError(u"the token endpoint %1 answered %2 %3"_s.arg(
            host, status, scrubbedOAuthText(QString::fromLatin1(answer.reason), secrets))));
    if (!json)
        throw ChannelError(oauthError(u"the answer of the token endpoint %1 is not a JSON object"_s.arg(host)));

    OAuthGrant grant;
    grant.accessToken = stringMember(*json, u"access_token");
    if (grant.accessToken.isEmpty())
        throw ChannelError(oauthError(u"the answer of the token endpoint %1 holds no access token"_s.arg(host)));
    const QString type = stringMember(*json, u"token_type");
    // A missing token_type is let through. One that is present must say bearer, in capitals or
    // not; one that is no string fails too, because stringMember() gives it as empty.
    if (json->member(u"token_type") && type.compare(u"bearer"_s, Qt::CaseInsensitive) != 0)
        throw ChannelError(
            oauthError(u"the token endpoint %1 gave a token of type \"%2\"; SMTP takes bearer tokens only"_s.arg(
                host, scrubbedOAuthText(type, secrets))));
    if (!isBearerTokenText(grant.accessToken))
        throw ChannelError(
            oauthError(u"the access token from %1 holds characters that a bearer token cannot have"_s.arg(host)));
    // A number as RFC 6749 has it; some providers send it as a string.
    if (const JsonMember *expires = json->member(u"expires_in")) {
        bool ok = false;
        // Text that is no whole number leaves expiresInSeconds unset, and obtain() then does not
        // keep the token.
        const qint64 value = expires->text.toLongLong(&ok);
        if (ok && (expires->kind == JsonKind::Number || expires->kind == JsonKind::String))
            grant.expiresInSeconds = value;
    }
    grant.refreshToken = stringMember(*json, u"refresh_token");
    return grant;
}

namespace {
// Trades the refresh token in the settings for an access token. Only an invalid_grant refusal is
// reworded, with the advice to sign in again; other refusals pass on unchanged.
OAuthGrant refreshGrant(const OAuthTokenSettings &settings, const QUrl &url, const HttpTimeouts &timeouts)
{
    QList<FormField> fields = {{u"grant_type"_s, u"refresh_token"_s},
                               {u"refresh_token"_s, settings.refreshToken},
                               {u"client_id"_s, settings.clientId}};
    if (!settings.clientSecret.isEmpty())
        fields.append({u"client_secret"_s, settings.clientSecret});
    if (!settings.scope.isEmpty())
        fields.append({u"scope"_s, settings.scope});
    try {
        return requestOAuthTokens(url, fields, {settings.refreshToken, settings.clientSecret}, timeouts);
    } catch (const OAuthRefusal &e) {
        if (e.error() != u"invalid_grant")
            throw;
        // The refresh token was revoked or has expired: only a new sign-in brings another.
        QString text = e.text();
        // The provider's text may end in a full stop and the added text starts with one:
        // "revoked." would become "revoked..".
        if (text.endsWith(u'.'))
            text.chop(1);
        throw ChannelError(text % u". The provider refused the stored sign-in: sign in again with "
                                  u"`parcelwick /oauth2login` or \"Zaloguj…\" on the SMTP page of the settings"_s,
                           e.kind());
    }
}

// Of a failed token command's standard error only the start is kept: its first line is all that
// its error may quote.
constexpr qsizetype MaxComplaint = 4096;
// A password or token the command echoed is a run of this many characters without a blank.
constexpr qsizetype SecretRun = 16;

// What a failed token command's error adds of its standard error: the first line, made
// printable; a note instead when that line could hold a secret; nothing when there is none.
QString complaintOf(const QByteArray &err)
{
    for (const QString &line : QString::fromUtf8(err).split(u'\n')) {
        const QString flat = line.simplified();
        if (flat.isEmpty())
            continue;
        qsizetype run = 0;
        // simplified() has turned tabs into spaces, so a space is the one blank to look for. "gpg:
        // decryption failed" has no run above 10 and is quoted; a path like /usr/lib/helper/x is
        // 17 long and withholds the whole line.
        for (const QChar c : flat) {
            run = c == u' ' ? 0 : run + 1;
            if (run >= SecretRun)
                return u" (its error output is not quoted: it may hold a secret)"_s;
        }
        return u": "_s + printable(flat.size() > MaxQuoted ? flat.left(MaxQuoted) + u'…' : flat);
    }
    return {};
}

// Runs the command directly, without a shell, and returns the first line it prints. The wait runs
// an event loop, so other events of this thread are handled meanwhile. The time-out, too much
// output and a stop request each end it by killing the command; the flags and the stop check
// afterwards tell these cases apart.
QString runTokenCommand(const QString &command, int timeoutMs)
{
    DeliveryStop::processWide().check();
    const QStringList words = splitTokenCommand(command);
    // Errors name the program only, because its arguments may hold a password.
    const QString program = u'"' + printable(words.first()) + u'"';

    QProcess process;
    process.setProgram(words.first());
    process.setArguments(words.mid(1));
    // A command that asks for input gets end of file at once instead of waiting for an answer.
    process.setStandardInputFile(QProcess::nullDevice());
    // A group of its own: what the command starts (a helper that hangs, say) ends with it when it
    // is stopped, rather than living on, one more with every attempt.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    const auto stop = [&process] {
        // A negative pid addresses the whole group. A process that is not running has pid 0, and
        // kill() with 0 would hit this program's own group, hence the check. process.kill()
        // follows for a child that has not reached setpgid() yet.
        if (const qint64 pid = process.processId(); pid > 0)
            ::kill(-static_cast<pid_t>(pid), SIGKILL);
        process.kill();
    };
    QByteArray out;
    QByteArray err;
    bool timedOut = false;
    bool tooMuch = false;
    QTimer timer;
    timer.setSingleShot(true);
    // Declared after everything the handlers capture, so it is destroyed first; the connections
    // use it as context and end with it, before the process and the buffers go.
    QEventLoop loop;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, [&] {
        out += process.readAllStandardOutput();
        if (out.size() > MaxCommandOutput && !tooMuch) {
            tooMuch = true;
            stop();
        }
    });
    QObject::connect(&process, &QProcess::readyReadStandardError, &loop, [&] {
        const QByteArray more = process.readAllStandardError();
        if (err.size() < MaxComplaint) // the start holds the first line, all an error may quote
            err += more.left(MaxComplaint - err.size());
    });
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        stop();
    });
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // A failed start emits errorOccurred but no finished; without this connection nothing would
    // quit the loop.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QObject::connect(&DeliveryStop::processWide(), &DeliveryStop::stopRequested, &loop, stop);

    timer.start(timeoutMs);
    process.start();
    while (process.state() != QProcess::NotRunning) {
        loop.exec();
        // exec() returns at once while the application is quitting: the wait goes on regardless,
        // the time-out (and the kill that follows it) ends it at the latest.
        if (process.state() != QProcess::NotRunning)
            loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    timer.stop();
    // Comes ahead of the verdicts below: a stop request also kills the command, and that alone
    // would read as a crash.
    DeliveryStop::processWide().check();

    if (process.error() == QProcess::FailedToStart)
        throw ChannelError(oauthError(
            u"OAuth2TokenCommand %1 could not be started: %2"_s.arg(program, printable(process.errorString()))));
    // Time-out and excess output are judged before the exit status, since both end in a kill that
    // would look like a crash.
    if (timedOut)
        throw ChannelError(
            oauthError(u"OAuth2TokenCommand %1 printed no token within %2 s"_s.arg(program, seconds(timeoutMs))));
    if (tooMuch)
        throw ChannelError(
            oauthError(u"OAuth2TokenCommand %1 printed more than %2 bytes"_s.arg(program).arg(MaxCommandOutput)));
    out += process.readAllStandardOutput();
    if (err.size() < MaxComplaint)
        err += process.readAllStandardError().left(MaxComplaint - err.size());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        QString text = process.exitStatus() != QProcess::NormalExit
                           ? u"OAuth2TokenCommand %1 crashed"_s.arg(program)
                           : u"OAuth2TokenCommand %1 ended with exit code %2"_s.arg(program).arg(process.exitCode());
        throw ChannelError(oauthError(text + complaintOf(err)));
    }
    // Only the text before the first line break counts, so a tool may print more after it;
    // trimmed() also takes off the "\r" of a CRLF ending.
    QString token = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
    if (token.isEmpty())
        throw ChannelError(oauthError(u"OAuth2TokenCommand %1 printed no token"_s.arg(program)));
    // The line is not quoted in the error: it may be a password printed in the token's place.
    if (!isBearerTokenText(token))
        throw ChannelError(
            oauthError(u"the first line that OAuth2TokenCommand %1 printed is not an access token"_s.arg(program)));
    return token;
}

QByteArray cacheKey(const OAuthTokenSettings &settings)
{
    // A hash: the key must tell refresh tokens apart, not keep another copy of one.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &part :
         {settings.tokenUrl.trimmed(), settings.clientId, settings.scope, settings.refreshToken}) {
        hash.addData(part.toUtf8());
        // The zero byte ends each part, so "ab" followed by "c" and "a" followed by "bc" give
        // different keys.
        hash.addData(QByteArrayView("\0", 1));
    }
    return hash.result();
}
} // namespace

OAuthTokenSettings OAuthTokenSettings::fromConfig(const TMailConfig &config)
{
    const QString provider = config.OAuth2Provider().trimmed();
    if (!provider.isEmpty() && !oauth2ProviderPreset(provider))
        throw ChannelError(oauthError(u"OAuth2Provider \"%1\" is not known: use google, microsoft or custom"_s.arg(
            printable(provider.left(MaxQuoted)))));
    const TMailConfig::OAuth2Endpoints endpoints = config.OAuth2EffectiveEndpoints();
    // Filled by position: the order must follow the members of OAuthTokenSettings, and between
    // strings the compiler would not notice a swap.
    return OAuthTokenSettings{endpoints.tokenUrl,          config.OAuth2ClientId(), config.OAuth2ClientSecret(),
                              config.OAuth2RefreshToken(), endpoints.scope,         config.OAuth2TokenCommand()};
}

OAuthTokenSource::OAuthTokenSource(Clock clock)
    : m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] {
            using namespace std::chrono;
            // Milliseconds on a clock that changes of the system time do not move, so a corrected
            // clock neither revives nor ends a kept token. A clock passed in must count in
            // milliseconds too.
            return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
        };
}

OAuthTokenSource &OAuthTokenSource::processWide()
{
    static OAuthTokenSource source;
    return source;
}

// Follows replaced refresh tokens to the latest. With R0 in the settings and R0 to R1 and R1 to R2
// recorded, it returns R2 and sets rotated to R2; with nothing recorded, rotated is left alone.
// The caller must hold m_mutex. The bound ends the walk should the records form a ring.
OAuthTokenSettings OAuthTokenSource::newest(const OAuthTokenSettings &settings, std::optional<QString> &rotated) const
{
    OAuthTokenSettings current = settings;
    for (int i = 0; i < MaxSuccessors; ++i) {
        const auto it = m_successors.constFind(cacheKey(current));
        if (it == m_successors.cend())
            break;
        current.refreshToken = *it;
        rotated = *it;
    }
    return current;
}

OAuthToken OAuthTokenSource::obtain(const OAuthTokenSettings &settings, const OAuthTokenLimits &limits)
{
    // A command's token is not kept: the command runs anew for each call. It comes before the
    // checks below, so it needs neither a token URL nor a client ID.
    if (!settings.tokenCommand.trimmed().isEmpty())
        return OAuthToken{runTokenCommand(settings.tokenCommand, limits.commandMs), false, std::nullopt};

    const QUrl url = checkedOAuthUrl(settings.tokenUrl, u"OAuth2TokenURL"_s);
    if (settings.clientId.isEmpty())
        throw ChannelError(oauthError(u"no client ID: set OAuth2ClientId"_s));
    if (settings.refreshToken.isEmpty())
        throw ChannelError(oauthError(u"no refresh token is stored (OAuth2RefreshToken): sign in first"_s));

    std::optional<QString> rotated;
    OAuthTokenSettings current;
    {
        const QMutexLocker lock(&m_mutex);
        current = newest(settings, rotated);
        const auto kept = m_tokens.constFind(cacheKey(current));
        if (kept != m_tokens.cend() && m_clock() < kept->usableUntilMs)
            return OAuthToken{kept->accessToken, true, rotated};
    }

    // The lock is not held while the request waits: the event loop runs meanwhile.
    const OAuthGrant grant = refreshGrant(current, url, limits.http);
    // Read after the answer has come: an expires_in of 3600 makes the token usable until now +
    // 3540000 ms, and one of 60 or less is not kept at all.
    const qint64 now = m_clock();
    const QMutexLocker lock(&m_mutex);
    m_tokens.remove(cacheKey(current));
    // The successor is recorded under the old key, hence before current changes. A token equal to
    // the old one is left out: it would map the key to itself, and newest() would walk in place.
    if (!grant.refreshToken.isEmpty() && grant.refreshToken != current.refreshToken) {
        m_successors.insert(cacheKey(current), grant.refreshToken);
        current.refreshToken = grant.refreshToken;
        rotated = grant.refreshToken;
    }
    // Without expires_in the token's life is unknown: it serves this send only.
    if (grant.expiresInSeconds && *grant.expiresInSeconds * 1000 > ExpiryMarginMs)
        m_tokens.insert(cacheKey(current),
                        Kept{grant.accessToken, now + *grant.expiresInSeconds * 1000 - ExpiryMarginMs});
    return OAuthToken{grant.accessToken, false, rotated};
}

void OAuthTokenSource::forget(const OAuthTokenSettings &settings)
{
    const QMutexLocker lock(&m_mutex);
    std::optional<QString> rotated;
    // Removed under the newest refresh token's key, where obtain() keeps it. The successors stay,
    // so the next obtain() still asks with the newest refresh token.
    m_tokens.remove(cacheKey(newest(settings, rotated)));
}

void OAuthTokenSource::clear()
{
    const QMutexLocker lock(&m_mutex);
    m_tokens.clear();
    // From here on obtain() starts at the refresh token in the settings again, so a replacement
    // has to be stored there before.
    m_successors.clear();
}

// Splits much as a shell does but expands nothing: pass show 'my mail' gives three words, and
// $HOME stays as written. Pieces with no blank between them join, so a'b c'd is the one word "ab
// cd". The list returned holds at least one word, which runTokenCommand() relies on.
QStringList splitTokenCommand(const QString &command)
{
    QStringList words;
    QString word;
    // Needed besides word: a pair of empty quotes is a word of its own, though word stays empty.
    bool inWord = false;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command.at(i);
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
            if (inWord)
                words << std::exchange(word, QString());
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == u'\\') {
            if (++i == command.size())
                throw ChannelError(oauthError(u"OAuth2TokenCommand ends in a backslash"_s));
            word += command.at(i);
        } else if (c == u'\'') {
            const qsizetype end = command.indexOf(u'\'', i + 1);
            if (end < 0)
                throw ChannelError(oauthError(u"OAuth2TokenCommand has a ' without its closing '"_s));
            word += QStringView(command).mid(i + 1, end - i - 1);
            i = end;
        } else if (c == u'"') {
            for (++i;; ++i) {
                if (i == command.size())
                    throw ChannelError(oauthError(u"OAuth2TokenCommand has a \" without its closing \""_s));
                const QChar q = command.at(i);
                if (q == u'"')
                    break;
                // Within double quotes a backslash escapes only a quote or another backslash; in
                // "a\nb" it stays in the word.
                if (q == u'\\' && i + 1 < command.size() && (command.at(i + 1) == u'"' || command.at(i + 1) == u'\\'))
                    word += command.at(++i);
                else
                    word += q;
            }
        } else {
            word += c;
        }
    }
    if (inWord)
        words << word;
    if (words.isEmpty())
        throw ChannelError(oauthError(u"OAuth2TokenCommand holds no program"_s));
    return words;
}

} // namespace parcelwick::oauth
