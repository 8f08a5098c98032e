#pragma once

namespace parcelwick::app {

// Exit status of parcelwick. parcelwick(1) lists each value, and a test holds the page to this
// list and to CheckExit (AccountCheckRun.h), which adds the codes of /test. Scripts rely on the
// values: keep them.
enum class ExitStatus : int {
    Ok = 0,     // ended normally; /setpassword, /oauth2login: stored; a second start on a desktop
                // showed the running window; a registration run: done
    Failed = 1, // the start or the end failed (queue, log, lock, bus name), or a run could not do its work
    Usage = 2,  // the command line is wrong, or /setpassword was given no password
};

[[nodiscard]] constexpr int exitCode(ExitStatus status)
{
    return static_cast<int>(status);
}

} // namespace parcelwick::app
