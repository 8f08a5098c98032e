#pragma once

#include <QSsl>
#include <QSslCertificate>
#include <QString>

// A server's TLS and certificate as the user is told of them, by the SMTP connection and the gateways alike.
namespace parcelwick::http {

// "AB:CD:..." as `openssl x509 -fingerprint -sha256` prints it.
[[nodiscard]] QString sha256Fingerprint(const QSslCertificate &certificate);

// "TLS 1.3" and the like; empty for a protocol unknown.
[[nodiscard]] QString tlsProtocolName(QSsl::SslProtocol protocol);

// "subject ..., issuer ..., valid from ... to ..., SHA-256 fingerprint ...": the names are the
// peer's and made printable.
[[nodiscard]] QString certificateSummary(const QSslCertificate &certificate);

} // namespace parcelwick::http
