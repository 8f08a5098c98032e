#pragma once

#include <optional>
#include <string>
#include <vector>

namespace parcelwick::cli {

// The files of --attach, opened with this user's own rights just before the call: Parcelwick
// copies what it is handed, so a file this user may not read cannot be attached, whatever rights
// the server has. The descriptors are closed when the object goes.
class AttachedFiles final {
public:
    AttachedFiles() = default;
    ~AttachedFiles();
    AttachedFiles(const AttachedFiles &) = delete;
    AttachedFiles &operator=(const AttachedFiles &) = delete;

    // Opens each path read-only, never waiting (a FIFO without a writer does not stall it) and
    // never taking a controlling terminal; each must be a regular file. The error names the file
    // and the system's reason, and nothing stays open then.
    [[nodiscard]] std::optional<std::string> open(const std::vector<std::string> &paths);

    [[nodiscard]] const std::vector<int> &descriptors() const { return m_fds; }

private:
    void closeAll();

    std::vector<int> m_fds;
};

// The name the mail shows for path: its last part.
[[nodiscard]] std::string shownName(const std::string &path);

} // namespace parcelwick::cli
