#pragma once

namespace parcelwick::cli {

// Exit status of parcelwick-send. Scripts may rely on these values: 3 means the message was
// certainly not queued (safe to retry), 4 means nobody knows.
enum class ExitCode : int {
    Queued = 0,       // the server stored the message (--wait: and delivered it); other commands: done
    Refused = 1,      // the server answered with an error (could not store the row, or refused the call,
                      // as release does for a message that is not held); log: the log file is missing or
                      // cannot be read
    Usage = 2,        // bad arguments, attachment or input; nothing was sent
    Unreachable = 3,  // no session bus, server neither running nor activatable, or it failed to start
    NoAnswer = 4,     // no reply in time or the connection broke: the message may or may not be queued
                      // (release, delete: released, deleted)
    TimeUp = 5,       // --wait: the time ran out; the message stays queued
    NotDelivered = 6, // --wait: the message was deleted without being delivered; status: unknown ID
    LostTrack = 7,    // --wait: queued, but its end cannot be told (the server forgot it, the bus broke)
    Held = 8,         // --wait: the server holds the message: it stays queued but is not sent until released
};

} // namespace parcelwick::cli
