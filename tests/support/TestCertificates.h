#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

// A throw-away certificate authority and a server certificate it signed, made with the
// openssl tool when the test runs. The server certificate names `host` (DNS and, for an IP
// address, IP) and nothing else. The same authority signed a client certificate (an EC key).
class TestCertificates {
public:
    explicit TestCertificates(const QString &host = QStringLiteral("localhost"));
    bool isValid() const { return m_valid; }
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    QString certificateFile() const { return m_dir.filePath(QStringLiteral("server.pem")); }
    QString keyFile() const { return m_dir.filePath(QStringLiteral("server.key")); }
    QString clientCertificateFile() const { return m_dir.filePath(QStringLiteral("client.pem")); }
    QString clientKeyFile() const { return m_dir.filePath(QStringLiteral("client.key")); }
    // "AB:CD:..." of the server certificate, as `openssl x509 -fingerprint -sha256` prints it.
    QString serverFingerprint() const;
    QString error() const { return m_error; }

private:
    bool run(const QStringList &arguments);

    QTemporaryDir m_dir;
    bool m_valid = false;
    QString m_error;
};

// The first certificate of certificateFile and the RSA key of keyFile, for a test server that
// speaks TLS; false when either cannot be read.
bool loadServerIdentity(const QString &certificateFile, const QString &keyFile, QSslCertificate &certificate,
                        QSslKey &key);
