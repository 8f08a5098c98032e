/*
 * Plays both the authorization server and the browser that visits it. authorize() issues a code
 * and keeps what it was issued for in m_codes; token() takes that entry out and compares it with
 * the exchange. visitInBrowser() runs a local event loop while it waits, so a server in the same
 * thread can answer it. With TLS, the constructor changes the process-wide default configuration
 * and the destructor puts the saved one back.
 */
#include "support/OAuthProvider.h"

#include "support/OAuthTokenEndpoint.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace {
HttpTestServer::Answer tokenError(const QByteArray &error)
{
    return HttpTestServer::json(R"({"error":")" + error + R"("})", 400, "Bad Request");
}
} // namespace

OAuthProvider::OAuthProvider(bool tls)
    : m_saved(QSslConfiguration::defaultConfiguration())
    , m_tls(tls)
{
    if (tls) {
        m_certificates = std::make_unique<TestCertificates>(u"127.0.0.1"_s);
        // On failure m_valid stays false and the default TLS configuration is left as it was.
        if (!m_certificates->isValid() ||
            !server.setIdentity(m_certificates->certificateFile(), m_certificates->keyFile()))
            return;
        // Starting from the saved configuration keeps the authorities already trusted and adds the
        // test's own.
        QSslConfiguration trusting = m_saved;
        trusting.addCaCertificates(QSslCertificate::fromPath(m_certificates->caFile()));
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    server.setHandler([this](const HttpTestServer::Request &request) {
        const QUrl target(QString::fromLatin1(request.target));
        if (request.method == "GET" && target.path() == u"/authorize")
            return authorize(target);
        if (request.method == "POST" && target.path() == u"/token")
            return token(request.body);
        return HttpTestServer::Answer{404, "Not Found", {}, {}};
    });
    m_valid = true;
}

OAuthProvider::~OAuthProvider()
{
    if (m_tls)
        QSslConfiguration::setDefaultConfiguration(m_saved);
}

HttpTestServer::Answer OAuthProvider::authorize(const QUrl &target)
{
    const QUrlQuery query(target);
    QMap<QString, QString> items;
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded))
        items.insert(name, value);
    // Recorded before the checks, so refused requests are listed too.
    authorizations << items;

    const QString redirectUri = items.value(u"redirect_uri"_s);
    if (items.value(u"response_type"_s) != u"code" || redirectUri.isEmpty())
        return HttpTestServer::Answer{400, "Bad Request", {}, "not an authorization request"};
    QUrlQuery back;
    if (deny) {
        back.addQueryItem(u"error"_s, u"access_denied"_s);
        back.addQueryItem(u"error_description"_s, u"The%20user%20said%20no"_s);
    } else {
        // A code with characters that must be encoded on the way back.
        const QString code = u"code/%1+Xy=="_s.arg(++m_issued);
        m_codes.insert(code, Pending{items.value(u"code_challenge"_s), redirectUri, items.value(u"client_id"_s)});
        // Encoded beforehand because QUrlQuery leaves a plain '+' alone, which a form decoder
        // reads as a space: "code/1+Xy==" becomes "code%2F1%2BXy%3D%3D".
        back.addQueryItem(u"code"_s, QString::fromLatin1(QUrl::toPercentEncoding(code)));
    }
    back.addQueryItem(u"state"_s, QString::fromLatin1(QUrl::toPercentEncoding(items.value(u"state"_s))));
    QUrl location(redirectUri);
    // The query is already encoded, and StrictMode takes it as such.
    location.setQuery(back.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return HttpTestServer::Answer{302, "Found", {{"Location", location.toEncoded()}}, {}};
}

HttpTestServer::Answer OAuthProvider::token(const QByteArray &body)
{
    const QMap<QString, QString> form = formFields(body);
    tokenForms << form;
    // This comes before the grant type is looked at, so a refresh needs the client secret too when
    // one is set.
    if (form.value(u"client_id"_s) != clientId ||
        (!clientSecret.isEmpty() && form.value(u"client_secret"_s) != clientSecret))
        return tokenError("invalid_client");
    const QString grant = form.value(u"grant_type"_s);
    // Codes and tokens share the counter: after the first code, "code/1+Xy==", comes "at-Token-2".
    // A request that fails further down uses up a number as well. The JSON object stays open here
    // so that a refresh token can be added.
    QByteArray answer = R"({"access_token":"at-Token-)" + QByteArray::number(++m_issued) +
                        R"(","token_type":"Bearer","expires_in":3600)";
    if (grant == u"authorization_code") {
        const auto pending = m_codes.constFind(form.value(u"code"_s));
        if (pending == m_codes.cend())
            return tokenError("invalid_grant");
        // Copied because erasing invalidates the iterator. The code is gone before the checks
        // below, so a failed exchange uses it up too.
        const Pending expected = *pending;
        m_codes.erase(pending); // a code is good once
        // The S256 form of PKCE: the 32-byte hash in base64url without padding, 43 characters. A
        // padded challenge would not match.
        const QString challenge = QString::fromLatin1(
            QCryptographicHash::hash(form.value(u"code_verifier"_s).toLatin1(), QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        // authorize() accepts any client id, so a wrong one sent there shows up only here.
        if (challenge != expected.challenge || form.value(u"redirect_uri"_s) != expected.redirectUri ||
            expected.clientId != clientId)
            return tokenError("invalid_grant");
        if (!withholdRefreshToken)
            answer += R"(,"refresh_token":")" + refreshToken.toUtf8() + '"';
    } else if (grant == u"refresh_token") {
        if (form.value(u"refresh_token"_s) != refreshToken)
            return tokenError("invalid_grant");
    } else {
        return tokenError("unsupported_grant_type");
    }
    return HttpTestServer::json(answer + '}');
}

BrowserVisit visitInBrowser(const QUrl &authorizationUrl, bool followRedirect, int timeoutMs)
{
    BrowserVisit visit;
    QNetworkAccessManager network;
    const auto get = [&](const QUrl &url, int &status, QByteArray *body) -> QUrl {
        QNetworkRequest request(url);
        // Redirects are not followed automatically, so the Location can be reported and the second
        // request left to followRedirect.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setTransferTimeout(timeoutMs);
        QNetworkReply *reply = network.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Ends the wait even if the reply has not finished by then.
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (body)
            *body = reply->readAll();
        // An HTTP status such as 400 also sets reply->error(); only a failure without any status
        // counts as a network error.
        if (reply->error() != QNetworkReply::NoError && status == 0)
            visit.error = reply->errorString();
        const QUrl location = reply->header(QNetworkRequest::LocationHeader).toUrl();
        reply->deleteLater();
        return location;
    };
    visit.location = get(authorizationUrl, visit.authorizeStatus, nullptr);
    if (followRedirect && visit.location.isValid() && !visit.location.isEmpty())
        get(visit.location, visit.redirectStatus, &visit.page);
    return visit;
}
