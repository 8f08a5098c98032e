#pragma once

// The SMS senders the message provider chooses between.
#include "channels/PromoSMS.h"
#include "channels/SerwerSMS.h"
