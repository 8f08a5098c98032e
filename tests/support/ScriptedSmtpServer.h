#pragma once

#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

// An SMTP server on loopback that answers from a script, so dialogue tests run in this process
// while the client waits. Each step answers one command line that starts with its prefix; the
// text between a 354 answer and "." is kept as the message.
class ScriptedSmtpServer : public QTcpServer {
public:
    struct Step {
        QByteArray prefix;
        QByteArray reply; // sent as it stands; may hold several lines
    };

    // An empty greeting: the server accepts the connection and says nothing.
    ScriptedSmtpServer(QByteArray greeting, QList<Step> steps);

    QList<QByteArray> commands; // every line received outside DATA, without CRLF
    QByteArray message;         // what came after 354, dot-stuffing as on the wire
    bool messageEnded = false;  // the "." line arrived
    QByteArray mismatch;        // the first line that did not fit the script

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void readLines();

    QByteArray m_greeting;
    QList<Step> m_steps;
    QTcpSocket *m_client = nullptr;
    bool m_inData = false;
};
