#pragma once

#include "core/Error.h"

namespace parcelwick::config {

// A settings file that cannot be written, or a name or value it cannot hold. The text is ready
// to be shown to the user.
class ConfigError : public core::ParcelwickError {
public:
    using core::ParcelwickError::ParcelwickError;
};

} // namespace parcelwick::config
