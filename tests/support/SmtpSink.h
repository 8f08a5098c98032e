#pragma once

#include <QList>
#include <QTcpServer>

#include <functional>

// An SMTP server on loopback that takes every message it is offered, on any number of
// connections, one after the other. Optionally it holds back its answer to the end of a
// message until the test calls release(), so a test can act while a delivery waits.
class SmtpSink : public QTcpServer {
public:
    SmtpSink();
    ~SmtpSink() override;

    struct Mail {
        QByteArray from;
        QList<QByteArray> to;
        QByteArray data;
    };
    QList<Mail> received; // messages whose end was answered

    // Called when a message has fully arrived and holdMessages is set; the answer waits.
    bool holdMessages = false;
    std::function<void()> onHeld;
    bool isHolding() const { return m_held != nullptr; }
    // RCPT of these ("<a@b>", as sent) is refused for good (550), of those for now (450).
    QList<QByteArray> refusedRecipients;
    QList<QByteArray> busyRecipients;
    // More recipients than this in one transaction get "452 4.5.3 too many recipients"; 0: any number.
    int recipientsPerTransaction = 0;
    // When set, the answer to every login (e.g. "535 5.7.8 Authentication failed").
    QByteArray loginReply;
    // When set, the answer to every MAIL FROM (e.g. "451 4.3.0 try later").
    QByteArray mailFromReply;
    void release();
    // Cuts the connection of the held message instead of answering it.
    void dropHeld();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    class Session;
    Session *m_held = nullptr;
};
