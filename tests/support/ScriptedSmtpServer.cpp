#include "support/ScriptedSmtpServer.h"

ScriptedSmtpServer::ScriptedSmtpServer(QByteArray greeting, QList<Step> steps)
    : m_greeting(std::move(greeting))
    , m_steps(std::move(steps))
{
    listen(QHostAddress::LocalHost, 0);
}

void ScriptedSmtpServer::incomingConnection(qintptr descriptor)
{
    m_client = new QTcpSocket(this);
    m_client->setSocketDescriptor(descriptor);
    connect(m_client, &QTcpSocket::readyRead, this, &ScriptedSmtpServer::readLines);
    if (!m_greeting.isEmpty())
        m_client->write(m_greeting);
}

void ScriptedSmtpServer::readLines()
{
    while (m_client->canReadLine()) {
        QByteArray line = m_client->readLine();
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
            m_client->write("221 bye\r\n");
            continue;
        }
        if (m_steps.isEmpty() || !line.startsWith(m_steps.first().prefix)) {
            if (mismatch.isEmpty())
                mismatch = line;
            m_client->write("500 not in the script\r\n");
            continue;
        }
        const Step step = m_steps.takeFirst();
        m_client->write(step.reply);
        m_inData = step.reply.startsWith("354");
    }
}
