#pragma once

#include "core/Error.h"

namespace parcelwick::startup {

// A start-up or registration step that failed; the text is what the user is shown.
class StartupError : public core::ParcelwickError {
public:
    using core::ParcelwickError::ParcelwickError;
};

} // namespace parcelwick::startup
