#pragma once

namespace parcelwick::enroller {

// Exit status of parcelwick-enroller. parcelwick-enroller(1) lists each value; a test holds the
// page to this list.
enum class ExitStatus : int {
    Ok = 0,        // the window was closed, or --help or --version answered
    NoDesktop = 1, // there is no desktop to show the window on
    Usage = 2,     // an argument that is neither ours nor Qt's
};

} // namespace parcelwick::enroller
