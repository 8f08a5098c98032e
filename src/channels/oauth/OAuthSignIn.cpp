/*
 * Signs a user in to a mail provider through the browser and ends with a refresh token or an error
 * text. start() must run first: it opens the loopback port that authorizationUrl() names. The
 * browser's answer then comes in through serve() and answerRequest(), or from the user through
 * submitPasted(); both lead to take(), which closes the port and lets exchange() trade a code for
 * tokens. finish() answers the browser and emits the result. m_taken marks that an answer was
 * accepted, m_done that the sign-in is over, and neither is reset, so one object serves one
 * sign-in.
 */
#include "oauth/OAuthSignIn.h"

#include "channels/ChannelError.h"
#include "config/MailConfig.h"
#include "oauth/OAuthToken.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

using namespace parcelwick::channels;
using namespace parcelwick::http;

namespace parcelwick::oauth {

using namespace Qt::StringLiterals;

namespace {
// A browser's request line and headers; more is not an answer to us.
constexpr qsizetype MaxRequestHead = 16 * 1024;
// How long a connection to the port may take to send its request.
constexpr int RequestMs = 10000;
// How long the listener rests after a connection could not be taken (no file descriptor left).
constexpr int AcceptPauseMs = 200;

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray randomBytes(int count)
{
    // Left uninitialized because generate() overwrites the whole array. system() draws from the
    // operating system's generator, as the verifier and the state must not be guessable.
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

QByteArray page(int status, const QByteArray &reason, const QString &title, const QString &text)
{
    // Escaped because a failed sign-in puts the provider's own words into the text. Converted to
    // UTF-8 before the header is built, as Content-Length counts bytes: "é" is one character but
    // two bytes.
    const QByteArray body = (u"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Parcelwick</title></head>"
                             "<body><h1>"_s +
                             title.toHtmlEscaped() + u"</h1><p>"_s + text.toHtmlEscaped() + u"</p></body></html>\n"_s)
                                .toUtf8();
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

void answer(QTcpSocket *socket, const QByteArray &response)
{
    // Null when the answer was pasted, or when the browser hung up while the exchange was running.
    if (!socket)
        return;
    socket->write(response);
    // Handed to the system now: a program that ends right after the sign-in still answers the browser.
    socket->flush();
    // Unlike abort(), this still sends what is waiting to be written before it closes; the
    // disconnected signal then deletes the socket, as serve() arranged.
    socket->disconnectFromHost();
}
} // namespace

OAuthSignInSettings OAuthSignInSettings::fromConfig(const TMailConfig &config)
{
    const QString provider = config.OAuth2Provider().trimmed().toLower();
    // Checked first: with a token command set the other settings do not matter, and a complaint
    // about them would mislead.
    if (!config.OAuth2TokenCommand().trimmed().isEmpty())
        throw ChannelError(oauthError(u"OAuth2TokenCommand is set: the access token comes from that command, "
                                      "and there is nothing to sign in to"_s));
    if (provider.isEmpty())
        throw ChannelError(
            oauthError(u"no OAuth2Provider is set: choose google, microsoft or custom, and set OAuth2ClientId"_s));
    if (!oauth2ProviderPreset(provider))
        throw ChannelError(oauthError(u"OAuth2Provider \"%1\" is not known: use google, microsoft or custom"_s.arg(
            printable(provider.left(100)))));
    if (config.OAuth2ClientId().trimmed().isEmpty())
        throw ChannelError(
            oauthError(u"no client ID: set OAuth2ClientId (parcelwick.ini(5) tells where to get one)"_s));
    const TMailConfig::OAuth2Endpoints endpoints = config.OAuth2EffectiveEndpoints();
    OAuthSignInSettings settings;
    settings.provider = provider;
    // Both addresses are checked before a browser is involved, so a bad token URL shows up now and
    // not after the user has signed in.
    settings.authUrl = checkedOAuthUrl(endpoints.authUrl, u"OAuth2AuthURL"_s).toString(QUrl::FullyEncoded);
    settings.tokenUrl = checkedOAuthUrl(endpoints.tokenUrl, u"OAuth2TokenURL"_s).toString(QUrl::FullyEncoded);
    settings.clientId = config.OAuth2ClientId().trimmed();
    settings.clientSecret = config.OAuth2ClientSecret();
    settings.scope = endpoints.scope;
    if (config.SMTPUser().contains(u'@'))
        settings.loginHint = config.SMTPUser().trimmed();
    return settings;
}

QString pkceChallenge(const QString &verifier)
{
    // toLatin1() loses nothing, as a verifier from makePkcePair() is plain ASCII. The hash runs
    // over these characters, not over the random bytes they encode.
    return base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

PkcePair makePkcePair()
{
    PkcePair pair;
    pair.verifier = base64Url(randomBytes(32));
    pair.challenge = pkceChallenge(pair.verifier);
    return pair;
}

OAuthSignIn::OAuthSignIn(OAuthSignInSettings settings, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_pkce(makePkcePair())
    , m_state(base64Url(randomBytes(24)))
{
    qRegisterMetaType<OAuthSignInResult>();
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        if (m_taken)
            return; // the exchange has its own time-outs
        // Rounded up to whole minutes: 600000 ms gives 10, 90000 ms gives 2.
        const int minutes = (m_deadline.interval() + 59999) / 60000;
        finish({false, {}, oauthError(u"no answer from the browser within %1 min; sign in again"_s.arg(minutes))},
               nullptr);
    });
}

OAuthSignIn::~OAuthSignIn()
{
    stopListening();
}

void OAuthSignIn::listenOn(QTcpServer &server, quint16 port, bool ipv6)
{
    // Bound to loopback, so other machines cannot connect. A failure is not reported from here:
    // start() checks the IPv4 listener itself and does without the IPv6 one.
    const bool listening = server.listen(ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost, port);
    if (!listening)
        return;
    connect(&server, &QTcpServer::newConnection, this, [this, &server] {
        while (QTcpSocket *socket = server.nextPendingConnection())
            serve(socket);
    });
    // Out of file descriptors (or another resource), a waiting connection cannot be taken: the
    // listener rests a moment and tries again, neither spinning on it nor giving up for good.
    connect(&server, &QTcpServer::acceptError, this, [&server](QAbstractSocket::SocketError) {
        server.pauseAccepting();
        QTimer::singleShot(AcceptPauseMs, &server, [&server] { server.resumeAccepting(); });
    });
}

void OAuthSignIn::start(int timeoutMs)
{
    auto *v4 = new QTcpServer(this);
    m_servers << v4;
    // Port 0 lets the system choose a free one. The IPv6 listener must then ask for that same
    // number, because the redirect address carries a single port.
    listenOn(*v4, 0, false);
    if (!v4->isListening())
        throw ChannelError(oauthError(u"no loopback port to receive the sign-in on: "_s + v4->errorString()));
    // "localhost" may lead the browser to ::1: the same port there, where the machine has it.
    auto *v6 = new QTcpServer(this);
    m_servers << v6;
    listenOn(*v6, v4->serverPort(), true);

    const QString host = m_settings.provider == u"microsoft" ? u"localhost"_s : u"127.0.0.1"_s;
    // Kept as a member because exchange() must send the same string that the authorization request
    // named; the provider compares the two.
    m_redirectUri = u"http://%1:%2/"_s.arg(host).arg(v4->serverPort());
    m_deadline.start(timeoutMs);
}

QUrl OAuthSignIn::authorizationUrl() const
{
    QList<std::pair<QString, QString>> items = {
        {u"response_type"_s, u"code"_s}, {u"client_id"_s, m_settings.clientId}, {u"redirect_uri"_s, m_redirectUri}};
    if (!m_settings.scope.isEmpty())
        items.append({u"scope"_s, m_settings.scope});
    items.append(
        {{u"state"_s, m_state}, {u"code_challenge"_s, m_pkce.challenge}, {u"code_challenge_method"_s, u"S256"_s}});
    if (m_settings.provider == u"google") {
        // Without these Google grants no refresh token, or none on a second sign-in.
        items.append({{u"access_type"_s, u"offline"_s}, {u"prompt"_s, u"consent"_s}});
    }
    if (!m_settings.loginHint.isEmpty())
        items.append({u"login_hint"_s, m_settings.loginHint});

    // Every reserved character of the values encoded, so a "+" or "&" in one stays what it is;
    // what the configured address asks already stays in front.
    QUrl url(m_settings.authUrl);
    // A configured address ending in "?a=b" gives "a=b&response_type=code&client_id=…"; without a
    // query of its own the first item gets no "&" in front.
    QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const auto &[name, value] : items) {
        if (!query.isEmpty())
            query += '&';
        query += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

OAuthSignIn::Redirect OAuthSignIn::parseQuery(const QString &query)
{
    Redirect redirect;
    const QUrlQuery items(query);
    const auto value = [&](const QString &name) { return items.queryItemValue(name, QUrl::FullyDecoded); };
    redirect.code = value(u"code"_s);
    redirect.state = value(u"state"_s);
    // An absent item and an empty one both read as an empty string; this tells them apart for
    // submitPasted().
    redirect.stateGiven = items.hasQueryItem(u"state"_s);
    redirect.error = value(u"error"_s);
    redirect.errorDescription = value(u"error_description"_s);
    return redirect;
}

void OAuthSignIn::serve(QTcpSocket *socket)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    // A connection that sends nothing, or only part of its head, is dropped after RequestMs;
    // abort() leads to disconnected and so to the deletion above.
    connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
    timer->start(RequestMs);
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, timer] {
        *buffer += socket->readAll();
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        // Waits for the blank line that ends the head, up to 16384 bytes; one byte more without it
        // gets the 431 page.
        if (end < 0 && buffer->size() <= MaxRequestHead)
            return;
        timer->stop();
        // Further bytes, such as a body, must not start a second answer on this connection.
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        if (end < 0) {
            answer(socket,
                   page(431, "Request Header Fields Too Large", u"Parcelwick"_s, u"This request is too long."_s));
            return;
        }
        answerRequest(socket, buffer->left(end));
    });
}

void OAuthSignIn::answerRequest(QTcpSocket *socket, const QByteArray &head)
{
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QUrl target(QString::fromLatin1(requestLine.value(1)), QUrl::StrictMode);
    // Browsers also ask for things like /favicon.ico; those end here and leave the sign-in
    // waiting.
    if (requestLine.size() != 3 || requestLine.at(0) != "GET" || target.path() != u"/") {
        answer(socket, page(404, "Not Found", u"Parcelwick"_s, u"There is nothing here."_s));
        return;
    }
    const Redirect redirect = parseQuery(target.query(QUrl::FullyEncoded));
    if (redirect.code.isEmpty() && redirect.error.isEmpty()) {
        answer(socket, page(400, "Bad Request", u"Parcelwick"_s, u"This address takes the answer of a sign-in."_s));
        return;
    }
    // An answer without our state may be forged by any page the browser shows (RFC 6749 10.12).
    if (redirect.state != m_state) {
        answer(socket, page(400, "Bad Request", u"Parcelwick: not this sign-in"_s,
                            u"This answer belongs to another sign-in; it was not used. Sign in from the "
                            "address Parcelwick gave."_s));
        return;
    }
    // The port is closed by now, but a connection accepted earlier can still deliver its request.
    if (m_taken) {
        answer(socket, page(409, "Conflict", u"Parcelwick"_s, u"This sign-in has already been answered."_s));
        return;
    }
    take(redirect, socket);
}

QString OAuthSignIn::submitPasted(const QString &text)
{
    const QString pasted = text.trimmed();
    if (pasted.isEmpty())
        return u"nothing was pasted"_s;
    // m_done is checked as well, because the time-out and cancel() set it without m_taken.
    if (m_taken || m_done)
        return u"this sign-in has already been answered"_s;
    Redirect redirect;
    const qsizetype question = pasted.indexOf(u'?');
    static const QRegularExpression queryLike(u"(^|&)(code|state|error)="_s);
    // Text counts as an address when it has "://", a "?" or a code=, state= or error= item, so
    // "state=x&code=y" copied alone works too. Anything else is taken for a bare code.
    if (pasted.contains(u"://"_s) || question >= 0 || pasted.contains(queryLike)) {
        // The address the browser shows (the whole of it, or from the "?" or "code=" on).
        QString query = question >= 0 ? pasted.mid(question + 1) : pasted;
        query = query.left(query.indexOf(u'#'));
        redirect = parseQuery(query);
        if (redirect.code.isEmpty() && redirect.error.isEmpty())
            return u"the address holds no code=: paste the whole address the browser shows after signing in"_s;
        if (!redirect.stateGiven || redirect.state != m_state)
            return u"the address belongs to another sign-in (its state= differs): sign in from the address "
                   "given here"_s;
    } else {
        // Only visible ASCII passes, so a blank, a line break or a letter such as "ł" inside means
        // that something else was pasted.
        static const QRegularExpression notCode(u"[^\\x21-\\x7e]"_s);
        if (pasted.contains(notCode))
            return u"that is neither an address nor a code"_s;
        redirect.code = pasted;
        // A bare code brings no state to compare. Ours is filled in, because take() expects a
        // redirect that carries it.
        redirect.state = m_state;
    }
    // For a refusal finished() is emitted before this call returns; for a code it comes later,
    // from the event loop.
    take(redirect, nullptr);
    return {};
}

void OAuthSignIn::take(const Redirect &redirect, QTcpSocket *browser)
{
    m_taken = true;
    stopListening();
    // A code wins when an error is present too. Without one, the provider's wording is scrubbed
    // and shortened before it reaches the user.
    if (redirect.code.isEmpty()) {
        QString text = u"the provider refused the sign-in: "_s + scrubbedOAuthText(redirect.error, {});
        if (!redirect.errorDescription.isEmpty())
            text += u": "_s + scrubbedOAuthText(redirect.errorDescription, {});
        finish({false, {}, oauthError(text)}, browser);
        return;
    }
    // The exchange waits on the network serving events: not inside the socket's own signal.
    QTimer::singleShot(
        0, this, [this, code = redirect.code, socket = QPointer<QTcpSocket>(browser)] { exchange(code, socket); });
}

void OAuthSignIn::exchange(const QString &code, QPointer<QTcpSocket> browser)
{
    if (m_done)
        return;
    QList<FormField> fields = {{u"grant_type"_s, u"authorization_code"_s},
                               {u"code"_s, code},
                               {u"redirect_uri"_s, m_redirectUri},
                               {u"client_id"_s, m_settings.clientId},
                               {u"code_verifier"_s, m_pkce.verifier}};
    if (!m_settings.clientSecret.isEmpty())
        fields.append({u"client_secret"_s, m_settings.clientSecret});
    OAuthSignInResult result;
    try {
        // The third argument lists what to hide: it keeps the code, the verifier and the client
        // secret out of an error that quotes the provider.
        const OAuthGrant grant = requestOAuthTokens(QUrl(m_settings.tokenUrl), fields,
                                                    {code, m_pkce.verifier, m_settings.clientSecret}, m_timeouts);
        // An access token alone counts as a failure: it runs out, and a refresh token is what lets
        // mail go out later without the browser.
        if (grant.refreshToken.isEmpty()) {
            result.error =
                oauthError(u"the provider signed in but gave no refresh token, so Parcelwick could send only for "
                           "the next hour; for a Google account remove Parcelwick's access in the account's "
                           "security settings and sign in again"_s);
        } else {
            result.ok = true;
            result.refreshToken = grant.refreshToken;
        }
    } catch (const ChannelError &e) {
        result.error = e.text();
    }
    if (!m_done) // cancelled while the exchange waited
        finish(result, browser.data());
}

void OAuthSignIn::finish(OAuthSignInResult result, QTcpSocket *browser)
{
    // Reached from take(), exchange() and the deadline; the first to arrive decides the result.
    if (m_done)
        return;
    m_done = true;
    m_deadline.stop();
    stopListening();
    if (result.ok)
        answer(browser, page(200, "OK", u"Parcelwick is signed in"_s,
                             u"Parcelwick can now send mail through this account. You may close this tab."_s));
    else
        answer(browser, page(200, "OK", u"Parcelwick could not sign in"_s, result.error));
    Q_EMIT finished(result);
}

void OAuthSignIn::cancel()
{
    // An exchange that is still waiting is not interrupted; it sees m_done when it returns and
    // drops its result.
    m_done = true;
    m_deadline.stop();
    stopListening();
}

void OAuthSignIn::stopListening()
{
    // May run repeatedly, as closing a closed server does nothing. Connections already accepted
    // stay open, which lets the browser wait for the result page.
    for (QTcpServer *server : std::as_const(m_servers))
        server->close();
}

} // namespace parcelwick::oauth
