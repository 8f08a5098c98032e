/*
 * Answers token requests over TLS without checking their fields, and decodes form bodies. The
 * constructor saves and replaces the default TLS configuration, and the destructor restores it, so
 * objects that do this have to end in reverse order of creation.
 */
#include "support/OAuthTokenEndpoint.h"

using namespace Qt::StringLiterals;

QMap<QString, QString> formFields(const QByteArray &body)
{
    QMap<QString, QString> fields;
    for (const QByteArray &pair : body.split('&')) {
        // Only the first '=' separates, so later ones stay in the value; a pair without one is
        // skipped.
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0)
            continue;
        const auto decoded = [](QByteArray part) {
            // '+' is replaced before percent-decoding, so an encoded plus survives: "a%2Bb+c"
            // gives "a+b c".
            return QString::fromUtf8(QByteArray::fromPercentEncoding(part.replace('+', ' ')));
        };
        fields.insert(decoded(pair.left(eq)), decoded(pair.mid(eq + 1)));
    }
    return fields;
}

OAuthTokenEndpoint::OAuthTokenEndpoint()
    : m_saved(QSslConfiguration::defaultConfiguration())
{
    m_valid =
        m_certificates.isValid() && server.setIdentity(m_certificates.certificateFile(), m_certificates.keyFile());
    if (!m_valid)
        return;
    QSslConfiguration trusting = m_saved;
    trusting.addCaCertificates(QSslCertificate::fromPath(m_certificates.caFile()));
    QSslConfiguration::setDefaultConfiguration(trusting);
    server.setHandler([this](const HttpTestServer::Request &) {
        QByteArray body = R"({"access_token":"at-Token-)" + QByteArray::number(++m_issued) +
                          R"(","token_type":"Bearer","expires_in":3600)";
        // Read on every request, so a test can change it in between.
        if (!rotatingTo.isEmpty())
            body += R"(,"refresh_token":")" + rotatingTo.toUtf8() + '"';
        return HttpTestServer::json(body + '}');
    });
}

OAuthTokenEndpoint::~OAuthTokenEndpoint()
{
    QSslConfiguration::setDefaultConfiguration(m_saved);
}

QList<QMap<QString, QString>> OAuthTokenEndpoint::forms() const
{
    QList<QMap<QString, QString>> out;
    // Decoded from the server's own record, so this also works under a test's own handler.
    for (const HttpTestServer::Request &request : server.requests)
        out << formFields(request.body);
    return out;
}
