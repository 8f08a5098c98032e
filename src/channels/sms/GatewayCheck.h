#pragma once

#include "channels/AccountCheck.h"
#include "channels/Timeouts.h"

class TPromoSMSConfig;
class TSerwerSMSConfig;

namespace parcelwick::sms {

// The checks of the gateway accounts: the gateway's form is posted as a delivery posts it, with
// the account's login but no number and no text, so nothing can be sent; the report tells the
// address, TLS and certificate, the HTTP status and the gateway's answer. No log row is written
// and nothing is stored; never throws.
//
// PromoSMS answers a wrong login with status 400 and a request without recipients with status
// 100, so its check shows whether the login is taken.
[[nodiscard]] channels::CheckReport checkPromoSMSAccount(const TPromoSMSConfig &config,
                                                         channels::HttpTimeouts timeouts = {},
                                                         const channels::CheckLineSink &sink = {});
// SerwerSMS says nothing of the login in its answer to such a request (only HTTP 401 or 403
// refuse it): the check shows that the gateway is reached and answers, and says that only a
// message sent shows more.
[[nodiscard]] channels::CheckReport checkSerwerSMSAccount(const TSerwerSMSConfig &config,
                                                          channels::HttpTimeouts timeouts = {},
                                                          const channels::CheckLineSink &sink = {});

} // namespace parcelwick::sms
