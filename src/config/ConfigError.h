#pragma once

#include "core/Error.h"

// A settings file that cannot be written, or a name or value it cannot hold. The text is ready
// to be shown to the user.
class ConfigError : public ParcelwickError {
public:
    using ParcelwickError::ParcelwickError;
};
