#pragma once

// The senders of both SMS gateways.
#include "sms/PromoSMS.h"
#include "sms/SerwerSMS.h"

namespace parcelwick::sms {

} // namespace parcelwick::sms
