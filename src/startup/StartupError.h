#pragma once

#include "core/Error.h"

// A start-up or registration step that failed; the text is what the user is shown.
class StartupError : public ParcelwickError {
public:
    using ParcelwickError::ParcelwickError;
};
