#pragma once

#include "smtp/SmtpReply.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QString>

namespace parcelwick::smtp {

// The phases of a session in the order they come, as a watcher is told of them.
enum class SmtpPhase { Connect, Tls, Greeting, Ehlo, StartTls, Login, Quit };

// What a TLS handshake came to.
struct SmtpTlsReport {
    QString protocol; // "TLS 1.3"; empty when the handshake did not get that far
    QString cipher;
    QSslCertificate certificate; // the server's; null when it showed none
    bool checked = false;        // the certificate had to verify for the host or match the pin
    bool pinned = false;         // it had to match TLSFingerprint
    QString refusal;             // why the certificate was not accepted; empty when it was
};

// Watches one session step by step: the account check sets one, a delivery none (every call is
// then skipped, so the send path does what it did without one). It hears what the server said
// and what was decided, never a command line: AUTH lines carry secrets.
class SmtpObserver {
public:
    virtual ~SmtpObserver() = default;

    // A phase begins; a ChannelError thrown before the next one begins is this phase's failure.
    virtual void phaseBegins(SmtpPhase phase) = 0;
    // The TCP connection is made; peer is the address that answered.
    virtual void reached(const QString &host, quint16 port, const QHostAddress &peer) = 0;
    // A handshake ended: accepted, or refused for its certificate (then the error follows).
    virtual void tlsDone(const SmtpTlsReport &report) = 0;
    // A reply in the phase under way: the greeting, EHLO or HELO, STARTTLS, QUIT.
    virtual void replied(const SmtpReply &reply) = 0;
    // What the login will try: the mechanisms the server offers and ours among them, in order
    // (both empty for a relay that offers no login to an account without a user name).
    virtual void loginPlanned(const QList<QByteArray> &offered, const QList<QByteArray> &tried) = 0;
    // The server's last reply to one mechanism's exchange (235 when it took the login).
    virtual void loginAnswered(const QByteArray &mechanism, const SmtpReply &reply) = 0;
};

} // namespace parcelwick::smtp
