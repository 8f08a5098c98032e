/*
 * Plays one script of SMTP replies to whatever client connects. incomingConnection greets the
 * client, at once or after the TLS handshake, and readLines then matches each command against the
 * first remaining step and sends its reply through answer. The script, the DATA state and the
 * recorded commands belong to the server, not to a connection, so a second connection goes on
 * where the first one stopped. Implicit TLS must be set before the client connects, as it is
 * looked up on accepting.
 */
#include "support/ScriptedSmtpServer.h"

#include "support/TestCertificates.h"

#include <QFile>
#include <QSslSocket>

#include <sys/socket.h>

ScriptedSmtpServer::ScriptedSmtpServer(QByteArray greeting, QList<Step> steps)
    : m_greeting(std::move(greeting))
    , m_steps(std::move(steps))
{
    // Port 0 lets the system pick a free port; a test reads it from serverPort().
    listen(QHostAddress::LocalHost, 0);
}

void ScriptedSmtpServer::setTls(const TestCertificates &certificates)
{
    loadServerIdentity(certificates.certificateFile(), certificates.keyFile(), m_certificate, m_key);
    m_tls = true;
}

void ScriptedSmtpServer::setStartTls(const TestCertificates &certificates)
{
    loadServerIdentity(certificates.certificateFile(), certificates.keyFile(), m_certificate, m_key);
    m_startTls = true;
}

void ScriptedSmtpServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    connect(socket, &QIODevice::readyRead, this, [this, socket] { readLines(socket); });
    if (m_tls) {
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        // The greeting waits for the end of the handshake, so that it travels encrypted.
        connect(socket, &QSslSocket::encrypted, this, [this, socket] { answer(socket, m_greeting); });
        socket->startServerEncryption();
    } else {
        answer(socket, m_greeting);
    }
}

void ScriptedSmtpServer::answer(QSslSocket *socket, const QByteArray &reply)
{
    if (reply.isEmpty() || reply == Silence)
        return;
    const bool reset = reply.endsWith(Reset);
    // sizeof counts the closing NUL, hence the - 1: "<reset>" has sizeof 8 and 7 bytes are cut, so
    // "250 ok\r\n<reset>" sends "250 ok\r\n".
    socket->write(reset ? reply.chopped(qsizetype(sizeof Reset) - 1) : reply);
    socket->flush();
    if (reset) {
        // Lingering switched on with a time of zero makes the close send a reset instead of an
        // orderly end. It has to be set before abort() closes the descriptor.
        const linger hard{1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        socket->abort();
    }
}

void ScriptedSmtpServer::readLines(QSslSocket *socket)
{
    // The state is checked on each turn because answer() may have dropped the connection while
    // lines were still buffered.
    while (socket->state() == QAbstractSocket::ConnectedState && socket->canReadLine()) {
        QByteArray line = socket->readLine();
        if (m_inData && line != ".\r\n") {
            message += line;
            continue;
        }
        line.chop(line.endsWith("\r\n") ? 2 : 1);
        if (m_inData) {
            m_inData = false;
            messageEnded = true;
        }
        commands << line;
        // A client may end the session after a failure; that is no step of the script.
        if (line == "QUIT" && (m_steps.isEmpty() || !m_steps.first().prefix.startsWith("QUIT"))) {
            answer(socket, "221 bye\r\n");
            continue;
        }
        if (m_steps.isEmpty() || !line.startsWith(m_steps.first().prefix)) {
            // The first misfit is kept, as later ones often only follow from it. The step is not
            // used up and still waits for its command.
            if (mismatch.isEmpty())
                mismatch = line;
            answer(socket, "500 not in the script\r\n");
            continue;
        }
        const Step step = m_steps.takeFirst();
        const QByteArray reply = step.replyTo ? step.replyTo(line) : step.reply;
        m_inData = reply.startsWith("354");
        answer(socket, reply);
        // The 220 has gone out in plain text by now; encryption may start only after it.
        if (m_startTls && line == "STARTTLS" && reply.startsWith("220")) {
            socket->setLocalCertificate(m_certificate);
            socket->setPrivateKey(m_key);
            socket->startServerEncryption();
            return; // what follows comes encrypted
        }
    }
}
