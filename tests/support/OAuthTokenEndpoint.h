#pragma once

#include "support/HttpTestServer.h"
#include "support/TestCertificates.h"

#include <QMap>
#include <QSslConfiguration>

// An OAuth 2.0 token endpoint on loopback that speaks TLS with a certificate made for the test,
// trusted by this process's default TLS configuration while the endpoint lives. Unless a test
// sets its own handler, every request gets a new access token "at-Token-<n>" (n from 1) that
// expires in an hour, and the refresh token rotatingTo when that is set.
class OAuthTokenEndpoint {
public:
    OAuthTokenEndpoint();
    ~OAuthTokenEndpoint();
    OAuthTokenEndpoint(const OAuthTokenEndpoint &) = delete;
    OAuthTokenEndpoint &operator=(const OAuthTokenEndpoint &) = delete;

    // False with error() when the certificates or the TLS identity could not be made.
    bool isValid() const { return m_valid; }
    QString error() const { return m_certificates.error(); }
    QString url() const { return server.url(QStringLiteral("/token")); }
    // The form fields of every request received, in order.
    QList<QMap<QString, QString>> forms() const;

    HttpTestServer server;
    QString rotatingTo;

private:
    TestCertificates m_certificates{QStringLiteral("127.0.0.1")};
    QSslConfiguration m_saved;
    bool m_valid = false;
    int m_issued = 0;
};

// The fields of an application/x-www-form-urlencoded body.
QMap<QString, QString> formFields(const QByteArray &body);
