#pragma once

#include "smtp/SmtpConnection.h"
#include "smtp/SmtpSession.h"

class TMailConfig;

// The SMTP account as the session takes it, read from its settings object: what a delivery and
// the account's check both use, so they cannot drift apart.
namespace parcelwick::smtp {

// The TLS settings: the protocol SSLVersion allows, CAFile, TLSFingerprint, the client
// certificate. Throws ChannelError for a setting that cannot be used (kind AccountUnusable, but
// Temporary for an SSLVersion without a protocol, as a delivery has always reported it).
[[nodiscard]] SmtpTls smtpTlsOf(const TMailConfig &config);

// Server, port, login and the choices about it; the OAuth 2.0 access token is the caller's to add.
[[nodiscard]] SmtpAccount smtpAccountOf(const TMailConfig &config);

} // namespace parcelwick::smtp
