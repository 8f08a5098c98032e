#pragma once

#include "channels/ChannelError.h"
#include "channels/Timeouts.h"
#include "smtp/SmtpObserver.h"
#include "smtp/SmtpReply.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <functional>
#include <memory>
#include <optional>

namespace parcelwick::smtp {

struct SmtpTls {
    QSsl::SslProtocol protocol = QSsl::SecureProtocols;
    QList<QSslCertificate> extraAuthorities; // trusted besides the system's
    QString caFileSetting;                   // named in verification errors when set
    // The SHA-256 digest the server's certificate must have (TLSFingerprint), 32 bytes; empty for
    // none. A pinned certificate is trusted whatever its issuer and name, and no other is.
    QByteArray pinnedSha256;
    // The client certificate (first) with its chain, and its key: presented when the server asks.
    QList<QSslCertificate> clientChain;
    QSslKey clientKey;

    bool pinned() const { return !pinnedSha256.isEmpty(); }
    bool hasClientCertificate() const { return !clientChain.isEmpty(); }
};

// TLSFingerprint as users write it: 64 hex digits, colons, blanks and case as they like (the form
// `openssl x509 -fingerprint -sha256` prints, with or without its "sha256 Fingerprint=" label).
// The 32 bytes, or nullopt when it is not that.
[[nodiscard]] std::optional<QByteArray> parseSha256Fingerprint(const QString &text);
// The bytes of file, which the setting names (CAFile, TLSCertFile, ...). Throws ChannelError
// (AccountUnusable) naming both when it cannot be read: "The CAFile x cannot be read: No such file
// or directory".
[[nodiscard]] QByteArray readPem(const QString &file, const QString &setting);
// Reads TLSCertFile and TLSKeyFile (PEM) into tls. Throws ChannelError (AccountUnusable) naming the
// file when one is missing, unreadable, holds no certificate or key (an encrypted key cannot be
// read: no passphrase is asked for). A key of another certificate fails the TLS handshake.
void loadClientIdentity(const QString &certFile, const QString &keyFile, SmtpTls &tls);

// The lowest TLS version the SSLVersion setting allows (the highest both sides support is
// used): 1 and 3 TLS 1.0, 4 TLS 1.1, 5 TLS 1.2. SSL 2.0 and 3.0 (0, 2) and unknown values
// have no protocol any more: nullopt.
std::optional<QSsl::SslProtocol> tlsProtocolForSetting(int sslVersion);

// The line to an SMTP server, plain or TLS, on QSslSocket. Every wait serves the event loop
// (window events and D-Bus calls go on during a delivery) and ends after its time-out with a
// ChannelError, like every other failure here.
class SmtpConnection : public QObject {
    Q_OBJECT
public:
    explicit SmtpConnection(channels::SmtpTimeouts timeouts, QObject *parent = nullptr);
    ~SmtpConnection() override;

    void setTls(const SmtpTls &tls) { m_tls = tls; }
    const channels::SmtpTimeouts &timeouts() const { return m_timeouts; }

    const SmtpTls &tls() const { return m_tls; }

    // Who is told of each step (the account check); null, the default, for nobody. It must
    // outlive the connection's use.
    void setObserver(SmtpObserver *observer) { m_observer = observer; }
    SmtpObserver *observer() const { return m_observer; }

    // TCP, then TLS at once when implicitTls: the certificate must verify for host or match the pin.
    // A connection that cannot be made fails naming host and port ("Connection refused by
    // host:port", "Could not reach host:port: ...").
    void open(const QString &host, quint16 port, bool implicitTls);
    // Upgrades an open plain connection (after "220" to STARTTLS). With verify (or a pin), the
    // certificate must verify for the host or match the pin. Without, one that cannot be
    // verified, or that names another host, is accepted: better than the plain text it replaces.
    // A certificate that is not accepted throws ChannelError of kind AccountUnusable whose text
    // describes the certificate and the setting that would trust it.
    void startTls(bool verify);
    bool isEncrypted() const;
    // True when the TLS of this connection verified the server (or matched the pin).
    bool isVerified() const { return isEncrypted() && m_verifying; }

    // Writes bytes and waits until they have left (within the reply time-out). A connection that
    // failed or closed fails the write at once.
    void write(const QByteArray &bytes);
    // Writes one command line; CRLF is added.
    void command(const QByteArray &line);
    SmtpReply readReply();
    // The same with a time-out of its own (shorter than the reply time-out).
    SmtpReply readReply(int timeoutMs);
    // The server's greeting, the first reply of a session: readReply(), but on a plain connection
    // a greeting that does not come (within the reply time-out), or TLS in its place, is told as
    // what it most likely is: a port that expects TLS from the first byte (SSL=1).
    SmtpReply readGreeting();
    void close();
    // True while the connection is up and has not failed.
    bool isUp() const;
    // This end's address of the open connection; null before open().
    QHostAddress localAddress() const;

    // Every wait from now on also ends at deadline: a transfer that trickles on never outlasts
    // it. what names the phase in the error. An unset deadline (the default) is no limit.
    void setDeadline(QDeadlineTimer deadline, const QString &what);

private:
    // Serves events until done() holds; throws ChannelError on time-out (its text ending in
    // timeoutHint), a socket error or when the server closes the connection.
    void waitUntil(const std::function<bool()> &done, int timeoutMs, const QString &waitingFor,
                   const QString &timeoutHint = {});
    QSslConfiguration configuration(bool verify) const;
    QString socketError() const;
    [[noreturn]] void failWait(const QString &text) const;
    // Called once the handshake is done: a pinned certificate that raised no error must match too.
    void checkPin();
    QString certificateRefusal(const QString &why) const;
    // Why the certificate of this handshake was refused; empty when it was not.
    QString refusalReason() const;
    // Tells the observer, if any, what the handshake came to.
    void reportTls(bool checked) const;
    // The error of a connection that was never made, naming the server and port; failure is what
    // the wait threw.
    channels::ChannelError connectFailure(const channels::ChannelError &failure, int timeoutMs) const;

    channels::SmtpTimeouts m_timeouts;
    SmtpTls m_tls;
    QString m_host;
    quint16 m_port = 0;
    bool m_reached = false; // the TCP connection was made
    std::unique_ptr<QSslSocket> m_socket;
    SmtpReplyParser m_parser;
    QList<QSslError> m_sslErrors;
    QSslCertificate m_peerCertificate; // the one the handshake presented, for the error text
    QString m_pinRefusal;              // why a pinned connection was refused
    bool m_failed = false;
    QDeadlineTimer m_deadline{QDeadlineTimer::Forever};
    QString m_deadlinePhase;
    bool m_verifying = true; // the TLS of this connection must verify the server
    SmtpObserver *m_observer = nullptr;
};

} // namespace parcelwick::smtp
