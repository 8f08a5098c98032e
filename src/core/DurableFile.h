#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace parcelwick::core {

// Writing a file so that a crash leaves the old content or the new one, never half of either:
// a temporary file in the same folder, flushed, renamed over the target, and the folder flushed
// so the rename survives too. The POSIX calls of that recipe live here and nowhere else.
namespace DurableFile {

// Writes content to path by that recipe. mode: the new file's permission bits (the temporary
// file is made 0600 first); nullopt keeps those of an existing file and its owner where the
// process may. write fills the temporary file and returns false on failure. Returns an empty
// string on success, else the reason; the target is then untouched and no temporary file stays.
[[nodiscard]] QString replace(const QString &path, const std::function<bool(int fd)> &write,
                              std::optional<unsigned> mode = std::nullopt);

// Removes the temporary files that a replace() of path left when its process died during it.
// Only for the one process that writes path, and never while a replace() of it runs.
void removeTemporaries(const QString &path);

// fsync of a folder: makes renames, new files and deletions in it survive a crash. Empty on
// success, else the reason.
[[nodiscard]] QString syncFolder(const QString &folder);

// The flush the recipe uses for files (fsync) and folders; the queue's journal flushes go
// through the same hook, so a test can make the disk fail as a real one does.
int syncFully(int fd);
int syncData(int fd); // fdatasync
using SyncFunction = int (*)(int fd);
// Replaces every flush for tests; nullptr restores the system's. Safe from any thread.
void setSyncForTests(SyncFunction function);

} // namespace DurableFile

} // namespace parcelwick::core
