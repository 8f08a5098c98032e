#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

// The forms names and addresses take on the SMTP command line (RFC 5321, RFC 6531), and what a
// server's EHLO answer says about them.
namespace parcelwick::smtp {

// One envelope address as it can go between "<" and ">", or why it cannot go to this server.
struct WireAddress {
    QByteArray bytes;
    QString refusal; // empty when bytes can be sent

    bool refused() const { return !refusal.isEmpty(); }
};

// The envelope address as this server takes it. smtpUtf8: the server offers SMTPUTF8 (and the
// transaction declares it when an address is not ASCII). A domain that is not ASCII goes in its
// ACE (xn--) form without SMTPUTF8, as it stands with it; a domain that has no ACE form is
// refused. A local part that is not ASCII needs SMTPUTF8: without it the address is refused,
// never sent raw. The empty address (MAIL FROM:<>) stays empty.
[[nodiscard]] WireAddress wireAddress(const QString &address, bool smtpUtf8);

// The canonical name of this machine's host name if it is a fully qualified domain name: it
// holds a dot and is not localhost; its trailing dot dropped. Empty otherwise, also when the
// lookup took longer than timeoutMs (events are served while it runs), and at once while such a
// slow lookup is still running.
[[nodiscard]] QString fullyQualifiedHostName(int timeoutMs);
// canonicalName if it is a fully qualified domain name in ASCII (see above), else empty.
[[nodiscard]] QString fullyQualified(const QString &canonicalName);

// The address literal of RFC 5321 §4.1.3: "[192.0.2.1]", "[IPv6:2001:db8::1]" (an IPv4-mapped
// IPv6 address as IPv4, without a scope).
[[nodiscard]] QByteArray addressLiteral(const QHostAddress &address);

// The name EHLO and HELO give: configured as it stands when set, else the machine's fully
// qualified name when it has one, else the address literal of the connection's local address.
[[nodiscard]] QByteArray ehloName(const QString &configured, const QString &fullName, const QHostAddress &local);
// Why a configured EHLO name cannot be sent (blanks, control characters, letters outside
// ASCII); empty when it can.
[[nodiscard]] QString ehloNameFault(const QString &configured);

// SIZE (RFC 1870) as the EHLO answer announces it: nullopt when it does not, 0 when it names no
// limit (no number, 0, or one that is not a number).
[[nodiscard]] std::optional<qint64> announcedSizeLimit(const QStringList &capabilities);

} // namespace parcelwick::smtp
