#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

#include <functional>

class QSslSocket;

// An HTTP/1.1 server on loopback with canned answers: it records every request and answers
// each with what the handler returns, one request per connection. With an identity it speaks
// TLS from the first byte.
class HttpTestServer : public QTcpServer {
public:
    struct Request {
        QByteArray method;
        QByteArray target;                    // path and query as sent
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Answer {
        int status = 200;
        QByteArray reason = "OK";
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        bool silent = false; // never answer, keep the connection open
        int trickleMs = 0;   // send the body one byte every trickleMs milliseconds
        // Instead of body: announce this many bytes and send them as the client takes them,
        // without holding them in memory.
        qint64 streamedBodyBytes = 0;
    };
    static Answer json(const QByteArray &body, int status = 200, const QByteArray &reason = "OK");

    HttpTestServer();
    ~HttpTestServer() override;
    bool setIdentity(const QString &certificateFile, const QString &keyFile);

    void setHandler(std::function<Answer(const Request &)> handler) { m_handler = std::move(handler); }
    void setAnswer(const Answer &answer)
    {
        m_handler = [answer](const Request &) { return answer; };
    }
    // scheme://host:port followed by path
    QString url(const QString &path, const QString &host = QStringLiteral("127.0.0.1")) const;

    QList<Request> requests;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void readFrom(QSslSocket *socket);

    std::function<Answer(const Request &)> m_handler;
    QMap<QSslSocket *, QByteArray> m_buffers;
    QSslCertificate m_certificate;
    QSslKey m_key;
    bool m_tls = false;
};
