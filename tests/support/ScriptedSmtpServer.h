#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

#include <functional>

class QSslSocket;
class TestCertificates;

// An SMTP server on loopback that answers from a script, so dialogue tests run in this process
// while the client waits, and that can misbehave at any step. Each step answers the next command
// line that starts with its prefix (the "." that ends DATA is one); the text between a 354 answer
// and "." is kept as the message. A QUIT the script does not expect is answered with 221.
class ScriptedSmtpServer : public QTcpServer {
public:
    // A reply may end in Reset (what comes before it is sent, then the connection is dropped with
    // a TCP reset), or be Silence (no answer ever comes).
    static constexpr char Reset[] = "<reset>";
    static constexpr char Silence[] = "<silence>";

    struct Step {
        QByteArray prefix;
        QByteArray reply; // sent as it stands; may hold several lines
        // When set, gives the reply to the line received instead (a server that judges what it
        // is told).
        std::function<QByteArray(const QByteArray &line)> replyTo = {};
    };

    // An empty greeting: the server accepts the connection and says nothing.
    ScriptedSmtpServer(QByteArray greeting, QList<Step> steps);
    // Speak TLS from the first byte (implicit TLS) with the test certificate.
    void setTls(const TestCertificates &certificates);
    // Start TLS with the test certificate after a step that answers STARTTLS with 220.
    void setStartTls(const TestCertificates &certificates);

    QList<QByteArray> commands; // every line received outside DATA, without CRLF
    QByteArray message;         // what came after 354, dot-stuffing as on the wire
    bool messageEnded = false;  // the "." line arrived
    QByteArray mismatch;        // the first line that did not fit the script

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void answer(QSslSocket *socket, const QByteArray &reply);
    void readLines(QSslSocket *socket);

    QByteArray m_greeting;
    QList<Step> m_steps;
    QSslCertificate m_certificate;
    QSslKey m_key;
    bool m_tls = false;
    bool m_startTls = false;
    bool m_inData = false;
};
