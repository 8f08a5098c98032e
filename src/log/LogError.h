#pragma once

#include "core/Error.h"

namespace parcelwick::log {

// The log database could not be opened or created, or a statement on it failed (a busy file
// included). The text names the file and gives the database's reason, ready to be shown.
class LogDatabaseError : public core::ParcelwickError {
public:
    using core::ParcelwickError::ParcelwickError;
};

} // namespace parcelwick::log
