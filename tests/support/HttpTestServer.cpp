/*
 * Collects the bytes of each loopback connection until a whole request is there, records it and
 * writes back what the handler returns. incomingConnection() gives each socket its buffer, and
 * readFrom() runs on every readyRead and sends the answer whole, streamed or byte by byte. All of
 * this happens in the event loop of the server's thread, so a test has to keep that loop running.
 * TLS is decided on accept, so setIdentity() has to come before the client connects.
 */
#include "support/HttpTestServer.h"

#include "support/TestCertificates.h"

#include <QSslSocket>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

HttpTestServer::Answer HttpTestServer::json(const QByteArray &body, int status, const QByteArray &reason)
{
    return Answer{status, reason, {{"Content-Type", "application/json"}}, body, false};
}

HttpTestServer::HttpTestServer()
{
    // Port 0 lets the system pick a free port, which url() reads back.
    listen(QHostAddress::LocalHost, 0);
    setAnswer(json("{}"));
}

HttpTestServer::~HttpTestServer()
{
    close();
}

bool HttpTestServer::setIdentity(const QString &certificateFile, const QString &keyFile)
{
    m_tls = loadServerIdentity(certificateFile, keyFile, m_certificate, m_key);
    return m_tls;
}

QString HttpTestServer::url(const QString &path, const QString &host) const
{
    return (m_tls ? u"https://"_s : u"http://"_s) + host + u':' + QString::number(serverPort()) + path;
}

void HttpTestServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    m_buffers.insert(socket, {});
    connect(socket, &QIODevice::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
        m_buffers.remove(socket);
        socket->deleteLater();
    });
    // Under TLS, readyRead and readAll() deal in decrypted bytes, so readFrom() serves both kinds
    // of connection.
    if (m_tls) {
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        socket->startServerEncryption();
    }
}

void HttpTestServer::readFrom(QSslSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    Request request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // A head ending at offset 100 with Content-Length 20 needs 100 + 4 + 20 = 124 bytes; until
    // then the buffer is kept for the next readyRead.
    if (buffer.size() < headEnd + 4 + length)
        return;
    request.body = buffer.mid(headEnd + 4, length);
    // Without this, later bytes on the connection would have the same request parsed again.
    buffer.clear();
    requests.append(request);

    const Answer answer = m_handler(request);
    if (answer.silent)
        return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + answer.reason + "\r\n";
    for (const auto &[name, value] : answer.headers)
        out += name + ": " + value + "\r\n";
    // A positive streamedBodyBytes takes precedence over both body and trickleMs.
    const qint64 bodyLength = answer.streamedBodyBytes > 0 ? answer.streamedBodyBytes : answer.body.size();
    out += "Content-Length: " + QByteArray::number(bodyLength) + "\r\nConnection: close\r\n\r\n";
    if (answer.streamedBodyBytes > 0) {
        socket->write(out);
        // Topped up whenever the client has taken some, so at most about 1 MiB waits here.
        auto left = std::make_shared<qint64>(answer.streamedBodyBytes);
        const auto topUp = [socket, left] {
            static const QByteArray chunk(64 * 1024, 'x');
            // 150000 bytes go out as 65536, 65536 and 18928; bytesWritten calls this again while
            // some are left.
            while (*left > 0 && socket->bytesToWrite() < 1024 * 1024) {
                const qint64 n = std::min<qint64>(*left, chunk.size());
                socket->write(chunk.constData(), n);
                *left -= n;
            }
            if (*left == 0)
                socket->disconnectFromHost();
        };
        connect(socket, &QIODevice::bytesWritten, socket, topUp);
        topUp();
        return;
    }
    if (answer.trickleMs > 0) {
        socket->write(out);
        // As a child of the socket, the timer goes with it when the client leaves early.
        auto *timer = new QTimer(socket);
        auto left = std::make_shared<QByteArray>(answer.body);
        connect(timer, &QTimer::timeout, socket, [socket, timer, left] {
            // The connection closes one tick after the last byte: 5 bytes at 100 ms each end at
            // about 600 ms.
            if (left->isEmpty()) {
                timer->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write(left->left(1));
            left->remove(0, 1);
        });
        timer->start(answer.trickleMs);
        return;
    }
    out += answer.body;
    socket->write(out);
    socket->disconnectFromHost();
}
