/*
 * Holds the open descriptors of a list of files, all or none: open() first drops the previous set,
 * and a failure on one path closes those opened before it.
 */
#include "cli/AttachedFiles.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parcelwick::cli {

AttachedFiles::~AttachedFiles()
{
    closeAll();
}

void AttachedFiles::closeAll()
{
    for (const int fd : m_fds)
        ::close(fd);
    m_fds.clear();
}

std::optional<std::string> AttachedFiles::open(const std::vector<std::string> &paths)
{
    closeAll();
    for (const std::string &path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            // The text is taken before closeAll(), whose close() calls may change errno.
            const std::string reason = std::strerror(errno);
            closeAll();
            return "the attachment " + path + " cannot be opened: " + reason;
        }
        // Stored before the check, so that closeAll() also closes this one when it is refused.
        m_fds.push_back(fd);
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            closeAll();
            return "the attachment " + path + " is not a regular file";
        }
    }
    return std::nullopt;
}

std::string shownName(const std::string &path)
{
    // "/tmp/a.txt" gives "a.txt"; a path without a slash is returned whole.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace parcelwick::cli
