/*
 * Drives one connection to a mail server over QSslSocket and turns Qt's signals into calls that
 * block and throw. Handlers connected in open() only record what happened: a failure flag,
 * certificate errors, bytes fed to the reply parser. waitUntil() runs the event loop until its
 * condition holds, and throws a ChannelError when that record, the socket state or a timer says it
 * cannot. A session starts with open(), then the greeting, then commands and replies in turn, with
 * startTls() in between for an upgrade. The free functions at the top turn TLS settings and PEM
 * files into the SmtpTls values the handshakes use.
 */
#include "smtp/SmtpConnection.h"

#include "channels/ChannelError.h"
#include "channels/DeliveryStop.h"
#include "http/CertificateText.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>

using namespace parcelwick::channels;
using namespace parcelwick::http;

namespace parcelwick::smtp {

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
    // The pop is a directive to the compiler, not a statement, so it takes effect although every
    // branch above returns.
    QT_WARNING_POP
}

std::optional<QByteArray> parseSha256Fingerprint(const QString &text)
{
    QString digits = text.trimmed();
    if (const qsizetype label = digits.indexOf(u'='); label >= 0)
        digits = digits.mid(label + 1); // "sha256 Fingerprint=AB:CD:..."
    // 32 pairs joined by 31 colons are 95 characters; without the colons the 64 digits remain that
    // the pattern below asks for.
    digits.remove(QRegularExpression(u"[\\s:]"_s));
    static const QRegularExpression hex(u"^[0-9A-Fa-f]{64}$"_s);
    // The strict check has to come before fromHex(), which skips characters that are not hex
    // digits and would give a shorter digest instead of an error.
    if (!hex.match(digits).hasMatch())
        return std::nullopt;
    return QByteArray::fromHex(digits.toLatin1());
}

QByteArray readPem(const QString &file, const QString &setting)
{
    QFile f(file);
    // Only a file that cannot be opened throws here. An empty file gives empty bytes, which
    // loadClientIdentity() then reports as holding no certificate or key.
    if (!f.open(QIODevice::ReadOnly))
        throw ChannelError(u"The %1 %2 cannot be read: %3"_s.arg(setting, file, f.errorString()),
                           ChannelError::Kind::AccountUnusable);
    return f.readAll();
}

// tls is written only in the last two lines, once both files have been read and parsed, so a call
// that throws leaves it as it was.
void loadClientIdentity(const QString &certFile, const QString &keyFile, SmtpTls &tls)
{
    if (certFile.isEmpty() && keyFile.isEmpty())
        return;
    // The message names the setting that is present: with an empty certFile it says that only
    // TLSKeyFile is set.
    if (certFile.isEmpty() || keyFile.isEmpty())
        throw ChannelError(u"A client certificate needs both TLSCertFile and TLSKeyFile; only %1 is set"_s.arg(
                               certFile.isEmpty() ? u"TLSKeyFile"_s : u"TLSCertFile"_s),
                           ChannelError::Kind::AccountUnusable);
    const QList<QSslCertificate> chain = QSslCertificate::fromData(readPem(certFile, u"TLSCertFile"_s), QSsl::Pem);
    if (chain.isEmpty())
        throw ChannelError(u"The TLSCertFile %1 holds no PEM certificate"_s.arg(certFile),
                           ChannelError::Kind::AccountUnusable);
    const QByteArray pem = readPem(keyFile, u"TLSKeyFile"_s);
    QSslKey key;
    // QSslKey has to be told the algorithm, so each one is tried until a key comes out. No
    // passphrase is passed, so an encrypted key stays null for all three and ends in the error
    // below.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    if (key.isNull())
        throw ChannelError(u"The TLSKeyFile %1 holds no unencrypted PEM private key (RSA, EC or DSA)"_s.arg(keyFile),
                           ChannelError::Kind::AccountUnusable);
    tls.clientChain = chain;
    tls.clientKey = key;
}

SmtpConnection::SmtpConnection(SmtpTimeouts timeouts, QObject *parent)
    : QObject(parent)
    , m_timeouts(timeouts)
{
}

SmtpConnection::~SmtpConnection()
{
    // Members are destroyed in reverse order of declaration, so the parser and the error fields
    // would be gone before m_socket. Aborting in the body ends the connection while everything its
    // handlers touch still exists.
    if (m_socket)
        m_socket->abort();
}

// Built anew for each handshake from Qt's default, so the extra authorities add to the system's.
// The client certificate is set whether or not the server gets verified.
QSslConfiguration SmtpConnection::configuration(bool verify) const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(m_tls.protocol);
    config.addCaCertificates(m_tls.extraAuthorities);
    config.setPeerVerifyMode(verify ? QSslSocket::VerifyPeer : QSslSocket::VerifyNone);
    if (m_tls.hasClientCertificate()) {
        config.setLocalCertificateChain(m_tls.clientChain);
        config.setPrivateKey(m_tls.clientKey);
    }
    return config;
}

QString SmtpConnection::certificateRefusal(const QString &why) const
{
    const QSslCertificate &c = m_peerCertificate;
    if (c.isNull())
        return u"TLS certificate of %1 not accepted: %2"_s.arg(m_host, why);
    const QString fingerprint = sha256Fingerprint(c);
    QString text =
        u"TLS certificate of %1 not accepted: %2. The certificate: %3. "_s.arg(m_host, why, certificateSummary(c));
    if (m_tls.pinned())
        text +=
            u"If the server's certificate was renewed and you trust this one, set TLSFingerprint=%1 in [SMTP]"_s.arg(
                fingerprint);
    else if (!m_tls.caFileSetting.isEmpty())
        text +=
            u"Trusted authorities: the system's and %1. To trust this certificate, add TLSFingerprint=%2 to [SMTP]"_s
                .arg(m_tls.caFileSetting, fingerprint);
    else
        text += u"To trust this certificate, add TLSFingerprint=%1 to [SMTP]; for a server certified by an authority "
                u"of your own, add CAFile=<the authority's PEM file>"_s.arg(fingerprint);
    return text;
}

// An empty result means "not refused" to socketError() and reportTls(), so any new ground for
// refusal must give a text here.
QString SmtpConnection::refusalReason() const
{
    if (!m_pinRefusal.isEmpty())
        return m_pinRefusal;
    QStringList texts;
    for (const QSslError &e : m_sslErrors)
        texts << e.errorString();
    return texts.join(u"; "_s);
}

QString SmtpConnection::socketError() const
{
    // The certificate's reason goes before the socket's own error, which would not tell the user
    // which setting to change.
    if (const QString why = refusalReason(); !why.isEmpty())
        return certificateRefusal(why);
    return m_socket ? m_socket->errorString() : u"not connected"_s;
}

void SmtpConnection::reportTls(bool checked) const
{
    if (!m_observer)
        return;
    SmtpTlsReport report;
    report.refusal = refusalReason();
    // After a refusal the socket may be aborted already, as checkPin() does, so the certificate
    // saved at that time is reported.
    report.certificate = report.refusal.isEmpty() ? m_socket->peerCertificate() : m_peerCertificate;
    report.protocol = tlsProtocolName(m_socket->sessionProtocol());
    report.cipher = m_socket->sessionCipher().name();
    report.checked = checked;
    report.pinned = checked && m_tls.pinned();
    m_observer->tlsDone(report);
}

void SmtpConnection::failWait(const QString &text) const
{
    // A certificate that is not accepted now will not be accepted for the next message either.
    const bool certificate = !m_pinRefusal.isEmpty() || !m_sslErrors.isEmpty();
    // Reported before the throw, so the observer hears of the refusal before the error. Passing
    // true is right because both kinds of refusal are recorded only on connections that verify.
    if (certificate)
        reportTls(true);
    throw ChannelError(text, certificate ? ChannelError::Kind::AccountUnusable : ChannelError::Kind::Temporary);
}

// A certificate that passes Qt's own checks raises no sslErrors, so the handler in open() never
// compares it with the pin. This comparison closes that gap; without it any certificate from a
// system authority would pass for the pinned one.
void SmtpConnection::checkPin()
{
    if (!m_tls.pinned() || m_socket->peerCertificate().digest(QCryptographicHash::Sha256) == m_tls.pinnedSha256)
        return;
    m_peerCertificate = m_socket->peerCertificate();
    m_pinRefusal = u"it does not match TLSFingerprint"_s;
    m_socket->abort();
    failWait(socketError());
}

void SmtpConnection::waitUntil(const std::function<bool()> &done, int timeoutMs, const QString &waitingFor,
                               const QString &timeoutHint)
{
    // processEvents rather than a nested QEventLoop: a quit requested meanwhile must not cut
    // this wait short, and the timer below ends it at the latest.
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, [&timedOut] { timedOut = true; });
    // The shorter limit sets the timer and chooses the error text: with 2000 ms left and a
    // time-out of 30000 ms, the timer runs 2000 ms and the deadline is blamed. An unlimited
    // deadline must be ruled out first, as its remainingTime() is -1 and would count as the
    // shorter.
    const bool deadlineFirst = !m_deadline.isForever() && m_deadline.remainingTime() < timeoutMs;
    timer.start(deadlineFirst ? static_cast<int>(std::max<qint64>(0, m_deadline.remainingTime())) : timeoutMs);
    // The condition is tested before any failure, so a reply that arrived just before the server
    // closed the connection is still returned, and one already there needs no wait.
    while (!done()) {
        DeliveryStop::processWide().check();
        if (m_failed)
            failWait(socketError());
        if (timedOut && deadlineFirst)
            throw ChannelError(u"%1 to %2 did not end within its time limit"_s.arg(m_deadlinePhase, m_host));
        if (timedOut)
            throw ChannelError(
                u"No answer from %1 within %2 s while %3"_s.arg(m_host).arg(timeoutMs / 1000.0).arg(waitingFor) +
                timeoutHint);
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            throw ChannelError(u"The connection to %1 was closed while %2"_s.arg(m_host, waitingFor));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// Before the TCP connection exists, the text of the wait is replaced by one built from the
// socket's state, with the time-out as the last case left. Afterwards failure is returned
// unchanged, so a refused certificate keeps its kind AccountUnusable.
ChannelError SmtpConnection::connectFailure(const ChannelError &failure, int timeoutMs) const
{
    // Once the server answered the connection, the failure is one of the TLS that followed.
    if (m_reached)
        return failure;
    const QString server = u"%1:%2"_s.arg(m_host).arg(m_port);
    if (m_failed && m_socket->error() == QAbstractSocket::ConnectionRefusedError)
        return ChannelError(u"Connection refused by %1"_s.arg(server));
    if (m_failed)
        return ChannelError(u"Could not reach %1: %2"_s.arg(server, m_socket->errorString()));
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        return ChannelError(u"Could not reach %1: the connection was closed while connecting"_s.arg(server));
    return ChannelError(
        u"Could not reach %1: no answer within %2 s while connecting"_s.arg(server).arg(timeoutMs / 1000.0));
}

void SmtpConnection::open(const QString &host, quint16 port, bool implicitTls)
{
    m_host = host;
    m_port = port;
    m_reached = false;
    m_socket = std::make_unique<QSslSocket>();
    // Handlers only set state; waitUntil() does the throwing, because an exception must not travel
    // through Qt's event dispatch.
    connect(m_socket.get(), &QAbstractSocket::errorOccurred, this, [this] { m_failed = true; });
    connect(m_socket.get(), &QAbstractSocket::connected, this, [this, implicitTls] {
        m_reached = true;
        if (m_observer) {
            m_observer->reached(m_host, m_port, m_socket->peerAddress());
            if (implicitTls)
                m_observer->phaseBegins(SmtpPhase::Tls);
        }
    });
    // Qt reports a host name mismatch even when it was told not to verify; only a verified
    // connection fails on it. A pinned certificate stands in for every check.
    connect(m_socket.get(), &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        if (!m_verifying)
            return;
        m_peerCertificate = m_socket->peerCertificate();
        if (m_tls.pinned()) {
            if (m_peerCertificate.digest(QCryptographicHash::Sha256) == m_tls.pinnedSha256) {
                // This works only from within the handler: once it returns without the call, Qt
                // ends a verifying handshake that had errors.
                m_socket->ignoreSslErrors();
                return;
            }
            m_pinRefusal = u"it does not match TLSFingerprint"_s;
        } else {
            m_sslErrors = errors;
        }
        m_failed = true;
    });
    connect(m_socket.get(), &QIODevice::readyRead, this, [this] { m_parser.feed(m_socket->readAll()); });
    if (m_observer)
        m_observer->phaseBegins(SmtpPhase::Connect);
    try {
        if (implicitTls) {
            // Set before connecting, because the sslErrors handler reads it during the handshake.
            m_verifying = true;
            m_socket->setSslConfiguration(configuration(true));
            m_socket->connectToHostEncrypted(host, port);
            waitUntil([this] { return m_socket->isEncrypted(); }, m_timeouts.connectMs, u"connecting with TLS"_s);
        } else {
            m_socket->connectToHost(host, port);
            waitUntil([this] { return m_socket->state() == QAbstractSocket::ConnectedState; }, m_timeouts.connectMs,
                      u"connecting"_s);
        }
    } catch (const ChannelError &failure) {
        throw connectFailure(failure, m_timeouts.connectMs);
    }
    if (implicitTls) {
        // The pin comes before the report, so each handshake is reported once: a mismatch by
        // failWait(), a success here.
        checkPin();
        reportTls(true);
    }
}

QHostAddress SmtpConnection::localAddress() const
{
    return m_socket ? m_socket->localAddress() : QHostAddress();
}

void SmtpConnection::startTls(bool verify)
{
    // A pin is the user's word on which certificate to trust: it holds for every TLS connection.
    verify = verify || m_tls.pinned();
    m_verifying = verify;
    if (m_observer)
        m_observer->phaseBegins(SmtpPhase::Tls);
    // Whatever came after the server's "220" was sent in the clear, before the handshake: it is
    // no answer of the encrypted session (a command injected on the path would otherwise be
    // read as one).
    m_socket->readAll();
    // The readyRead handler may have moved early bytes into the parser already, so emptying the
    // socket alone would leave them to be read as a reply.
    m_parser = SmtpReplyParser{};
    m_socket->setSslConfiguration(configuration(verify));
    m_socket->setPeerVerifyName(m_host);
    m_socket->startClientEncryption();
    waitUntil([this] { return m_socket->isEncrypted(); }, m_timeouts.connectMs, u"starting TLS"_s);
    // A pin has forced verify to true above, so skipping the check without verify never skips a
    // pin.
    if (verify)
        checkPin();
    reportTls(verify);
}

bool SmtpConnection::isEncrypted() const
{
    return m_socket && m_socket->isEncrypted();
}

void SmtpConnection::write(const QByteArray &bytes)
{
    if (!isUp() || m_socket->write(bytes) != bytes.size())
        throw ChannelError(m_failed ? socketError() : u"The connection to %1 was closed while sending"_s.arg(m_host));
    // Under TLS, bytes pass from the plain buffer to an encrypted one; both must be empty before
    // the data has left.
    waitUntil([this] { return m_socket->bytesToWrite() == 0 && m_socket->encryptedBytesToWrite() == 0; },
              m_timeouts.replyMs, u"sending"_s);
    // A connection that dies can leave empty buffers too, which ends the wait as if all had been
    // sent, so its state is checked again.
    if (!isUp())
        throw ChannelError(m_failed ? socketError() : u"The connection to %1 was closed while sending"_s.arg(m_host));
}

// m_failed is tested besides the state because a refused certificate sets it while the socket may
// still count as connected.
bool SmtpConnection::isUp() const
{
    return m_socket && !m_failed && m_socket->state() == QAbstractSocket::ConnectedState;
}

// The time-out of a wait starts afresh each time, while this deadline stays in force across waits
// until another is set: ten replies of 20 s each pass a 30 s time-out but not a deadline of 60 s.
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

SmtpReply SmtpConnection::readGreeting()
{
    if (isEncrypted())
        return readReply();
    // A port that speaks TLS from the first byte (465, as a rule) waits for the client's hello and
    // says nothing, unless it answers the silence with a record of its own.
    const QString expectsTls = u"the port %1 may expect TLS from the first byte (SSL=1)"_s.arg(m_port);
    std::optional<SmtpReply> reply;
    // When the bytes look like TLS, the parser is not asked for a reply, so an empty reply after
    // the wait means just that case.
    waitUntil([&] { return m_parser.startsLikeTls() || (reply = m_parser.take()).has_value(); }, m_timeouts.replyMs,
              u"waiting for its greeting"_s, u": "_s + expectsTls);
    if (!reply) {
        const QString text = u"%1 answered with TLS in place of a greeting: the port %2 expects TLS from the first "
                             u"byte (SSL=1)"_s;
        throw ChannelError(text.arg(m_host).arg(m_port));
    }
    return *reply;
}

// The socket object is kept, so isUp() answers from its state afterwards.
void SmtpConnection::close()
{
    if (!m_socket)
        return;
    // Everything written has left already (write() waits for it); nothing more is owed.
    m_socket->abort();
}

} // namespace parcelwick::smtp
