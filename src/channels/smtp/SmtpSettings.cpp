/*
 * Reads the mail settings into the TLS choices and the account a session works with. Unusable TLS
 * settings throw here, while host, port and HELO name are passed on unchecked, for checkedPort()
 * to judge.
 */
#include "smtp/SmtpSettings.h"

#include "channels/ChannelError.h"
#include "config/MailConfig.h"

using namespace parcelwick::channels;

namespace parcelwick::smtp {

using namespace Qt::StringLiterals;

SmtpTls smtpTlsOf(const TMailConfig &config)
{
    SmtpTls tls;
    // Without UseSSL an SSLVersion that yields no protocol is no error: tls.protocol keeps its
    // default.
    if (const auto protocol = tlsProtocolForSetting(config.SSLVersion()))
        tls.protocol = *protocol;
    else if (config.UseSSL())
        throw ChannelError(u"TLS error: SSL version setting %1 asks for a protocol that is no longer offered"_s.arg(
            int(config.SSLVersion())));
    if (!config.CAFile().isEmpty()) {
        tls.extraAuthorities = QSslCertificate::fromData(readPem(config.CAFile(), u"CAFile"_s), QSsl::Pem);
        // fromData() reports unreadable PEM only by an empty list.
        if (tls.extraAuthorities.isEmpty())
            throw ChannelError(u"The CAFile %1 holds no PEM certificate"_s.arg(config.CAFile()),
                               ChannelError::Kind::AccountUnusable);
        tls.caFileSetting = u"CAFile "_s + config.CAFile();
    }
    // A setting of nothing but blanks counts as no pin.
    if (!config.TLSFingerprint().trimmed().isEmpty()) {
        const auto pin = parseSha256Fingerprint(config.TLSFingerprint());
        if (!pin)
            throw ChannelError(u"TLSFingerprint must be the 64 hex digits of a SHA-256 fingerprint, as `openssl x509 "
                               u"-noout -fingerprint -sha256` prints it"_s,
                               ChannelError::Kind::AccountUnusable);
        tls.pinnedSha256 = *pin;
    }
    loadClientIdentity(config.TLSCertFile(), config.TLSKeyFile(), tls);
    return tls;
}

SmtpAccount smtpAccountOf(const TMailConfig &config)
{
    // Filled by position, so the order must follow SmtpAccount's fields: two strings swapped would
    // still compile. bearerToken stays nullopt.
    SmtpAccount account{config.SMTPHost(), config.SMTPPort(), config.SMTPUser(),
                        config.SMTPPass(), config.UseSSL(),   config.HeloName()};
    account.insecureLogin = config.InsecureLogin();
    return account;
}

} // namespace parcelwick::smtp
