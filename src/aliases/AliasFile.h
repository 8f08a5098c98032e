#pragma once

#include <cstddef>
#include <string>

namespace parcelwick::aliases {

// The largest aliases file read. /etc/aliases holds a few dozen lines; a file larger than this is
// no list someone keeps.
inline constexpr std::size_t MaxFileBytes = 4 * 1024 * 1024;

// What reading an aliases file came to.
struct FileText {
    enum class Outcome {
        Read,       // text holds the file
        Missing,    // there is none (ENOENT, ENOTDIR): it holds no entry
        Unreadable, // opening or reading failed: error is the errno (EACCES: the file, or a folder
                    // on its way, is closed to this user)
        NotRegular, // a folder, a FIFO, a socket or a device: never read
        TooLarge,   // more than MaxFileBytes
    };
    Outcome outcome = Outcome::Missing;
    int error = 0;
    std::string kind;      // NotRegular: "a FIFO", "a folder", "a socket", "a device", "of another kind"
    std::size_t limit = 0; // TooLarge: the most that would have been read
    std::string text;

    // Why it was not read, in a few words: "Permission denied", "not a regular file (a FIFO)",
    // "larger than 4 MiB"; empty when it was.
    [[nodiscard]] std::string reason() const;
};

// Reads the aliases file at path as the server and newaliases read it (newaliases the settings
// file too): looked at before it is opened, so a device is never opened at all, and opened
// without blocking, so a FIFO put in its place meanwhile cannot hang the reader. Only a regular
// file of at most limit bytes is read.
[[nodiscard]] FileText readFileText(const std::string &path, std::size_t limit = MaxFileBytes);

} // namespace parcelwick::aliases
