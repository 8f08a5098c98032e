#pragma once

#include "core/Error.h"

namespace parcelwick::queue {

// A queue file or journal that cannot be read or written. The text names the file and says
// what went wrong, ready to be shown to the user.
class QueueFileError : public core::ParcelwickError {
public:
    using core::ParcelwickError::ParcelwickError;
};

} // namespace parcelwick::queue
