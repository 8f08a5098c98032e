#pragma once

#include "core/Error.h"

// A queue file or journal that cannot be read or written. The text names the file and says
// what went wrong, ready to be shown to the user.
class QueueFileError : public ParcelwickError {
public:
    using ParcelwickError::ParcelwickError;
};
