/*
 * Runs the Python SMTP server as a child process, takes its port from the first line it prints,
 * and on destruction closes its standard input, killing it if it has not exited in time.
 */
#include "support/AioSmtpServer.h"

#include "support/Wait.h"

using namespace Qt::StringLiterals;

AioSmtpServer::AioSmtpServer(const TestCertificates &certificates, const QString &mode, const QString &out,
                             int refuseFirst)
{
    m_process.start(u"/usr/bin/python3"_s,
                    {QStringLiteral(PARCELWICK_TESTS_DIR "/channels/smtp_server.py"), u"--cert"_s,
                     certificates.certificateFile(), u"--key"_s, certificates.keyFile(), u"--mode"_s, mode, u"--out"_s,
                     out, u"--refuse"_s, QString::number(refuseFirst), u"--ca"_s, certificates.caFile()});
    // An exited process ends the wait too; if it printed no number, toUShort() leaves the port at
    // 0.
    if (waitFor([this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }))
        port = m_process.readLine().trimmed().toUShort();
}

AioSmtpServer::~AioSmtpServer()
{
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(ProcessWaitMs))
        m_process.kill();
    m_process.waitForFinished(ProcessWaitMs);
}

QString AioSmtpServer::errors()
{
    return QString::fromUtf8(m_process.readAllStandardError());
}
