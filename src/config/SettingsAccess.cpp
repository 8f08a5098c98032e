#include "config/SettingsAccess.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parcelwick::config {

SettingsAccess narrowSettingsAccess(const QString &path)
{
    SettingsAccess access;
    const QFileInfo info(path);
    access.path = info.isSymLink() ? info.canonicalFilePath() : path;
    // Through one descriptor, so the file looked at is the file changed. Non-blocking: a FIFO
    // put in its place must not hang the program.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return access; // a file nobody can open here holds nothing the program read
    struct stat found = {};
    if (::fstat(fd, &found) == 0 && S_ISREG(found.st_mode) && (found.st_mode & 077) != 0) {
        access.stamp = {static_cast<std::uint64_t>(found.st_dev), static_cast<std::uint64_t>(found.st_ino),
                        static_cast<std::int64_t>(found.st_ctim.tv_sec),
                        static_cast<std::int64_t>(found.st_ctim.tv_nsec)};
        // Only a file of this process's user is changed (root too leaves another user's file
        // alone); a read-only file system refuses as well.
        const bool narrowed = found.st_uid == ::geteuid() && ::fchmod(fd, 0600) == 0;
        access.outcome = narrowed ? SettingsAccess::Outcome::Narrowed : SettingsAccess::Outcome::ReadableByOthers;
    }
    ::close(fd);
    return access;
}

} // namespace parcelwick::config
