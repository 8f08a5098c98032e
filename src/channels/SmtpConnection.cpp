#include "channels/SmtpConnection.h"

#include "channels/ChannelError.h"

#include <QCoreApplication>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

std::optional<QSsl::SslProtocol> tlsProtocolForSetting(int sslVersion)
{
    // Qt marks the pre-1.2 lower bounds deprecated; they remain what the setting asks for, and
    // OpenSSL's own security level still refuses what it considers unsafe.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    switch (sslVersion) {
    case 1:
    case 3:
        return QSsl::TlsV1_0OrLater;
    case 4:
        return QSsl::TlsV1_1OrLater;
    case 5:
        return QSsl::TlsV1_2OrLater;
    default:
        return std::nullopt;
    }
    QT_WARNING_POP
}

SmtpConnection::SmtpConnection(SmtpTimeouts timeouts, QObject *parent)
    : QObject(parent)
    , m_timeouts(timeouts)
{
}

SmtpConnection::~SmtpConnection()
{
    if (m_socket)
        m_socket->abort();
}

QSslConfiguration SmtpConnection::configuration(bool verify) const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(m_tls.protocol);
    config.addCaCertificates(m_tls.extraAuthorities);
    config.setPeerVerifyMode(verify ? QSslSocket::VerifyPeer : QSslSocket::VerifyNone);
    return config;
}

QString SmtpConnection::socketError() const
{
    if (!m_sslErrors.isEmpty()) {
        QStringList texts;
        for (const QSslError &e : m_sslErrors)
            texts << e.errorString();
        QString text = u"TLS certificate of %1 not accepted: %2"_s.arg(m_host, texts.join(u"; "_s));
        if (!m_tls.caFileSetting.isEmpty())
            text += u" (trusted authorities: the system's and %1)"_s.arg(m_tls.caFileSetting);
        else
            text += u" (a server with its own authority needs the SMTP/CAFile setting)"_s;
        return text;
    }
    return m_socket ? m_socket->errorString() : u"not connected"_s;
}

void SmtpConnection::waitUntil(const std::function<bool()> &done, int timeoutMs, const QString &waitingFor)
{
    // processEvents rather than a nested QEventLoop: a quit requested meanwhile must not cut
    // this wait short, and the timer below ends it at the latest.
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, [&timedOut] { timedOut = true; });
    const bool deadlineFirst = !m_deadline.isForever() && m_deadline.remainingTime() < timeoutMs;
    timer.start(deadlineFirst ? static_cast<int>(std::max<qint64>(0, m_deadline.remainingTime())) : timeoutMs);
    while (!done()) {
        if (m_failed)
            throw ChannelError(socketError());
        if (timedOut && deadlineFirst)
            throw ChannelError(u"%1 to %2 did not end within its time limit"_s.arg(m_deadlinePhase, m_host));
        if (timedOut)
            throw ChannelError(
                u"No answer from %1 within %2 s while %3"_s.arg(m_host).arg(timeoutMs / 1000.0).arg(waitingFor));
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            throw ChannelError(u"The connection to %1 was closed while %2"_s.arg(m_host, waitingFor));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void SmtpConnection::open(const QString &host, quint16 port, bool implicitTls)
{
    m_host = host;
    m_socket = std::make_unique<QSslSocket>();
    connect(m_socket.get(), &QAbstractSocket::errorOccurred, this, [this] { m_failed = true; });
    // Qt reports a host name mismatch even when it was told not to verify; only a verified
    // connection fails on it.
    connect(m_socket.get(), &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        if (!m_verifying)
            return;
        m_sslErrors = errors;
        m_failed = true;
    });
    connect(m_socket.get(), &QIODevice::readyRead, this, [this] { m_parser.feed(m_socket->readAll()); });
    if (implicitTls) {
        m_socket->setSslConfiguration(configuration(true));
        m_socket->connectToHostEncrypted(host, port);
        waitUntil([this] { return m_socket->isEncrypted(); }, m_timeouts.connectMs, u"connecting with TLS"_s);
    } else {
        m_socket->connectToHost(host, port);
        waitUntil([this] { return m_socket->state() == QAbstractSocket::ConnectedState; }, m_timeouts.connectMs,
                  u"connecting"_s);
    }
}

void SmtpConnection::startTls(bool verify)
{
    m_verifying = verify;
    // Whatever came after the server's "220" was sent in the clear, before the handshake: it is
    // no answer of the encrypted session (a command injected on the path would otherwise be
    // read as one).
    m_socket->readAll();
    m_parser = SmtpReplyParser{};
    m_socket->setSslConfiguration(configuration(verify));
    m_socket->setPeerVerifyName(m_host);
    m_socket->startClientEncryption();
    waitUntil([this] { return m_socket->isEncrypted(); }, m_timeouts.connectMs, u"starting TLS"_s);
}

bool SmtpConnection::isEncrypted() const
{
    return m_socket && m_socket->isEncrypted();
}

void SmtpConnection::write(const QByteArray &bytes)
{
    if (!isUp() || m_socket->write(bytes) != bytes.size())
        throw ChannelError(m_failed ? socketError() : u"The connection to %1 was closed while sending"_s.arg(m_host));
    waitUntil([this] { return m_socket->bytesToWrite() == 0 && m_socket->encryptedBytesToWrite() == 0; },
              m_timeouts.replyMs, u"sending"_s);
    if (!isUp())
        throw ChannelError(m_failed ? socketError() : u"The connection to %1 was closed while sending"_s.arg(m_host));
}

bool SmtpConnection::isUp() const
{
    return m_socket && !m_failed && m_socket->state() == QAbstractSocket::ConnectedState;
}

void SmtpConnection::setDeadline(QDeadlineTimer deadline, const QString &what)
{
    m_deadline = deadline;
    m_deadlinePhase = what;
}

void SmtpConnection::command(const QByteArray &line)
{
    write(line + "\r\n");
}

SmtpReply SmtpConnection::readReply()
{
    return readReply(m_timeouts.replyMs);
}

SmtpReply SmtpConnection::readReply(int timeoutMs)
{
    std::optional<SmtpReply> reply;
    waitUntil([&] { return (reply = m_parser.take()).has_value(); }, timeoutMs, u"waiting for its reply"_s);
    return *reply;
}

void SmtpConnection::close()
{
    if (!m_socket)
        return;
    // Everything written has left already (write() waits for it); nothing more is owed.
    m_socket->abort();
}
