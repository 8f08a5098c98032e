#pragma once

#include "core/Error.h"

// A failure of a delivery attempt; the text is what the log row records after
// "Niepowodzenie wysyłki e-mail: ERROR: " or the SMS equivalent.
class ChannelError : public ParcelwickError {
public:
    using ParcelwickError::ParcelwickError;
};
