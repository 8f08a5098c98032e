#pragma once

#include "support/Wait.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

#include <memory>

// A server on loopback that a test drives by hand: it takes one connection and hands the
// socket to the test, optionally speaking TLS from the first byte with the given certificate.
class LineServer : public QTcpServer {
public:
    LineServer();
    // Certificate and key files (PEM) for TLS; useTls: implicit TLS on accept.
    bool setIdentity(const QString &certificateFile, const QString &keyFile);
    void setImplicitTls(bool on) { m_implicitTls = on; }

    // The accepted connection, or null before one arrives.
    QSslSocket *client() const { return m_client.get(); }
    // Starts TLS on the accepted plain connection (the STARTTLS step of a server).
    void startTls();
    // Reads one line (without CRLF) once it has arrived, serving the event loop meanwhile.
    QByteArray readLine(int timeoutMs = ProcessWaitMs);
    void send(const QByteArray &bytes);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    std::unique_ptr<QSslSocket> m_client;
    QSslCertificate m_certificate;
    QSslKey m_key;
    bool m_implicitTls = false;
};
