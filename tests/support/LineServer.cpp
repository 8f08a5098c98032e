/*
 * Holds one accepted socket that a test reads by line and writes to, with TLS begun on accept or
 * later by startTls(). The identity is handed to the socket on accept, so setIdentity() has to run
 * before the client connects; startTls() and send() need an accepted client.
 */
#include "support/LineServer.h"

#include "support/TestCertificates.h"
#include "support/Wait.h"

LineServer::LineServer()
{
    listen(QHostAddress::LocalHost, 0);
}

bool LineServer::setIdentity(const QString &certificateFile, const QString &keyFile)
{
    return loadServerIdentity(certificateFile, keyFile, m_certificate, m_key);
}

void LineServer::incomingConnection(qintptr descriptor)
{
    if (m_client) // one connection at a time; a second one is refused
        return;
    m_client = std::make_unique<QSslSocket>();
    m_client->setSocketDescriptor(descriptor);
    m_client->setLocalCertificate(m_certificate);
    m_client->setPrivateKey(m_key);
    if (m_implicitTls)
        m_client->startServerEncryption();
}

void LineServer::startTls()
{
    m_client->startServerEncryption();
}

QByteArray LineServer::readLine(int timeoutMs)
{
    // An empty result means a timeout or an empty line.
    if (!waitFor([this] { return m_client && m_client->canReadLine(); }, timeoutMs))
        return {};
    QByteArray line = m_client->readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

void LineServer::send(const QByteArray &bytes)
{
    m_client->write(bytes);
}
