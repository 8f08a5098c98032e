#pragma once

#include "support/HttpTestServer.h"
#include "support/TestCertificates.h"

#include <QMap>
#include <QSslConfiguration>
#include <QUrl>

#include <memory>

// An OAuth 2.0 provider on loopback for the sign-in: GET /authorize sends the browser back to the
// redirect address with a one-time code (or with error=access_denied when deny is set), and POST
// /token exchanges that code, checking the PKCE verifier against the challenge, the redirect
// address and the client, then answers refresh grants as a token endpoint does. With TLS (the
// default) its certificate is made for the test and trusted by this process while it lives; a
// child process cannot trust it, so a test that drives the program speaks plain http to it.
class OAuthProvider {
public:
    explicit OAuthProvider(bool tls = true);
    ~OAuthProvider();
    OAuthProvider(const OAuthProvider &) = delete;
    OAuthProvider &operator=(const OAuthProvider &) = delete;

    bool isValid() const { return m_valid; }
    QString authorizeUrl() const { return server.url(QStringLiteral("/authorize")); }
    QString tokenUrl() const { return server.url(QStringLiteral("/token")); }
    // The query of every authorization request and the form of every token request, in order.
    QList<QMap<QString, QString>> authorizations;
    QList<QMap<QString, QString>> tokenForms;

    QString clientId = QStringLiteral("client-Test-1");
    QString clientSecret;              // required in the code exchange when set
    bool deny = false;                 // the user refuses
    bool withholdRefreshToken = false; // the code exchange grants no refresh token
    QString refreshToken = QStringLiteral("rt-Signed-In-7Hq2ZpX9wLmN4bV8cR3tY6uK"); // what a code buys

    HttpTestServer server;

private:
    struct Pending {
        QString challenge;
        QString redirectUri;
        QString clientId;
    };
    HttpTestServer::Answer authorize(const QUrl &target);
    HttpTestServer::Answer token(const QByteArray &body);

    std::unique_ptr<TestCertificates> m_certificates;
    QSslConfiguration m_saved;
    bool m_tls = false;
    bool m_valid = false;
    int m_issued = 0;
    QMap<QString, Pending> m_codes; // unused codes
};

// What a browser did with an authorization address: the provider's answer, and the page the
// redirect address gave.
struct BrowserVisit {
    int authorizeStatus = 0;
    QUrl location;          // where the provider sent the browser
    int redirectStatus = 0; // 0 when the redirect was not followed or not answered
    QByteArray page;
    QString error; // a network error on the way
};

// The browser stood in: asks the authorization address and, when followRedirect is set, the
// address the provider sends it to. Serves the event loop meanwhile.
BrowserVisit visitInBrowser(const QUrl &authorizationUrl, bool followRedirect = true, int timeoutMs = 20000);
