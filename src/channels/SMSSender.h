#pragma once

// The senders of both SMS gateways.
#include "channels/PromoSMS.h"
#include "channels/SerwerSMS.h"
