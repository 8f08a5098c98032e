/*
 * Accepts mail over SMTP and keeps it for the test to look at. Each connection gets a Session, a
 * child of the sink that owns its socket and deletes itself after the disconnect. Its readLines
 * handles the input line by line: a login response or message text first, if one is due, else a
 * command, with the replies taken from the sink's public settings. A complete message goes through
 * finishMessage, either at once or, when held, later through release(); m_held points to the
 * session that waits.
 */
#include "support/SmtpSink.h"

#include <QTcpSocket>

class SmtpSink::Session : public QObject {
public:
    Session(SmtpSink &sink, qintptr descriptor)
        : QObject(&sink)
        , m_sink(sink)
    {
        m_socket.setSocketDescriptor(descriptor);
        connect(&m_socket, &QTcpSocket::readyRead, this, &Session::readLines);
        connect(&m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        m_socket.write("220 sink ready\r\n");
    }
    ~Session() override
    {
        // A client may leave while its message is held; without this release() would call a
        // deleted session.
        if (m_sink.m_held == this)
            m_sink.m_held = nullptr;
    }

    void abort() { m_socket.abort(); }

    void finishMessage()
    {
        // A message is listed before its 250 is written, so it is already in received when the
        // client learns of its success.
        m_sink.received << m_mail;
        m_mail = {};
        m_socket.write("250 queued\r\n");
    }

private:
    void readLines()
    {
        while (m_socket.canReadLine()) {
            QByteArray line = m_socket.readLine();
            // After a 334 the next line is the login response, whatever it says, and must not be
            // read as a command.
            if (m_authPending) {
                m_authPending = false;
                m_socket.write(m_sink.loginReply.isEmpty() ? QByteArray("235 ok\r\n") : m_sink.loginReply + "\r\n");
                continue;
            }
            // Message text is handled before the trimming below, so it keeps its spaces and line
            // ends. Dot-stuffing is not undone.
            if (m_inData) {
                if (line != ".\r\n") {
                    m_mail.data += line;
                    continue;
                }
                m_inData = false;
                if (m_sink.holdMessages) {
                    // Set before the callback runs, so that onHeld may itself call release() or
                    // dropHeld().
                    m_sink.m_held = this;
                    if (m_sink.onHeld)
                        m_sink.onHeld();
                } else {
                    finishMessage();
                }
                continue;
            }
            line = line.trimmed();
            const QByteArray verb = line.left(4).toUpper();
            if (verb == "EHLO" || verb == "HELO")
                m_socket.write("250-sink\r\n250 AUTH PLAIN\r\n");
            else if (verb == "AUTH") {
                // Any credentials do; PLAIN with or without its initial response.
                m_authPending = line.count(' ') < 2;
                // "AUTH PLAIN" has one space and still needs a 334 prompt; "AUTH PLAIN" followed
                // by the response has two and is answered straight away.
                if (m_authPending)
                    m_socket.write("334 \r\n");
                else
                    m_socket.write(m_sink.loginReply.isEmpty() ? QByteArray("235 ok\r\n") : m_sink.loginReply + "\r\n");
            } else if (verb == "MAIL" && !m_sink.mailFromReply.isEmpty()) {
                m_socket.write(m_sink.mailFromReply + "\r\n");
            } else if (verb == "MAIL") {
                m_mail = {};
                // Everything after the first colon is kept: "MAIL FROM:<a@b>" gives "<a@b>", and
                // parameters behind the address would stay with it.
                m_mail.from = line.mid(line.indexOf(':') + 1);
                m_socket.write("250 ok\r\n");
            } else if (verb == "RCPT") {
                const QByteArray recipient = line.mid(line.indexOf(':') + 1);
                if (m_sink.refusedRecipients.contains(recipient)) {
                    m_socket.write("550 5.1.1 " + recipient + " no such user\r\n");
                } else if (m_sink.busyRecipients.contains(recipient)) {
                    m_socket.write("450 4.2.1 " + recipient + " mailbox busy\r\n");
                } else if (m_sink.recipientsPerTransaction > 0 && m_mail.to.size() >= m_sink.recipientsPerTransaction) {
                    // Only accepted recipients count. With a limit of 2 the third gets this 452,
                    // while ones refused with 550 or 450 take up no place.
                    m_socket.write("452 4.5.3 too many recipients\r\n");
                } else {
                    m_mail.to << recipient;
                    m_socket.write("250 ok\r\n");
                }
            } else if (verb == "DATA") {
                m_inData = true;
                m_socket.write("354 go on\r\n");
            } else if (verb == "QUIT") {
                m_socket.write("221 bye\r\n");
                m_socket.disconnectFromHost();
            } else if (verb == "RSET" || verb == "NOOP")
                m_socket.write("250 ok\r\n");
            else
                m_socket.write("502 not here\r\n");
        }
    }

    SmtpSink &m_sink;
    QTcpSocket m_socket;
    Mail m_mail;
    bool m_inData = false;
    bool m_authPending = false;
};

SmtpSink::SmtpSink()
{
    listen(QHostAddress::LocalHost, 0);
}

SmtpSink::~SmtpSink()
{
    // Sessions still open go first: they tell the sink they end, which must still be whole then.
    const QObjectList children = this->children();
    // The cast gives null for children that are not sessions, and deleting null does nothing. The
    // loop runs over a copy, since each deletion changes the sink's own list of children.
    for (QObject *child : children)
        delete dynamic_cast<Session *>(child);
}

void SmtpSink::release()
{
    if (Session *session = m_held) {
        // Cleared first, so isHolding() is already false when the answer goes out and a second
        // release() does nothing.
        m_held = nullptr;
        session->finishMessage();
    }
}

void SmtpSink::dropHeld()
{
    if (Session *session = m_held) {
        m_held = nullptr;
        // The message never reaches received, because finishMessage is not called.
        session->abort();
    }
}

void SmtpSink::incomingConnection(qintptr descriptor)
{
    new Session(*this, descriptor);
}
