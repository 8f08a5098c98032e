#pragma once

#include <QString>

#include <cstdint>

namespace parcelwick::config {

// Who may read a settings file that holds a password, and what narrowSettingsAccess() did about
// it. This layer shows nothing: the caller tells the user.
struct SettingsAccess {
    enum class Outcome {
        Private,          // only its owner may read it (or there is no such file)
        Narrowed,         // group or others could read it; now only its owner can (0600)
        ReadableByOthers, // group or others can read it and this process may not change that
    };
    // One state of a file: its inode and the time its mode or content last changed.
    struct Stamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t changedSeconds = 0;
        std::int64_t changedNanoseconds = 0;
        bool operator==(const Stamp &) const = default;
    };

    Outcome outcome = Outcome::Private;
    QString path; // the file looked at: the target of a symbolic link
    Stamp stamp;  // of the file as found, so a warning need not be repeated until it changes
};

// Makes the settings file at path, which holds a password, readable and writable by its owner
// only (0600) when its group or others have any access to it. A symbolic link is followed; the
// file is changed only when this process owns it. Never throws.
[[nodiscard]] SettingsAccess narrowSettingsAccess(const QString &path);

} // namespace parcelwick::config
