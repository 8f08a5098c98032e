#pragma once

#include "channels/AccountCheck.h"
#include "channels/Timeouts.h"

class TMailConfig;

namespace parcelwick::smtp {

// Tries the SMTP account of config as a delivery would, with the same session code, up to and
// including the login, then QUIT: no message is sent. Each line goes to sink as it is seen. An
// OAuth 2.0 account gets a fresh access token first (a token kept from earlier would not show
// whether the sign-in still works); a refresh token the provider replaced is put into config for
// the caller to save. Reads nothing but config and the files it names; never throws.
[[nodiscard]] channels::CheckReport checkSmtpAccount(TMailConfig &config, channels::SmtpTimeouts timeouts = {},
                                                     const channels::CheckLineSink &sink = {});

} // namespace parcelwick::smtp
