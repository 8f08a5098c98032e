/*
 * Renders a peer's certificate and TLS version as text, the summary embedding the same fingerprint
 * that callers can get alone.
 */
#include "http/CertificateText.h"

#include "channels/ChannelError.h"

#include <QDateTime>

using namespace parcelwick::channels;

namespace parcelwick::http {

using namespace Qt::StringLiterals;

QString sha256Fingerprint(const QSslCertificate &certificate)
{
    // The 32 digest bytes become 95 characters: 64 hex digits and 31 colons.
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

QString tlsProtocolName(QSsl::SslProtocol protocol)
{
    // Qt deprecates the TLS 1.0 and 1.1 enumerators named below.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    switch (protocol) {
    case QSsl::TlsV1_0:
        return u"TLS 1.0"_s;
    case QSsl::TlsV1_1:
        return u"TLS 1.1"_s;
    case QSsl::TlsV1_2:
        return u"TLS 1.2"_s;
    case QSsl::TlsV1_3:
        return u"TLS 1.3"_s;
    // Also reached by range values such as TlsV1_2OrLater.
    default:
        return {};
    }
    QT_WARNING_POP
}

QString certificateSummary(const QSslCertificate &c)
{
    // One arg() call fills all five places in a single pass, so a "%2" inside a peer's name stays
    // literal.
    return u"subject %1, issuer %2, valid from %3 to %4, SHA-256 fingerprint %5"_s.arg(
        printable(c.subjectDisplayName()), printable(c.issuerDisplayName()), c.effectiveDate().toString(Qt::ISODate),
        c.expiryDate().toString(Qt::ISODate), sha256Fingerprint(c));
}

} // namespace parcelwick::http
