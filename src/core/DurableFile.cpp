/*
 * Replaces a file by filling a temporary sibling and renaming it over the target, so readers meet
 * either the old content or the new. replace() runs the steps in a fixed order: create, set mode,
 * fill, flush, close, rename, flush the folder. File and folder flushes pass through one shared
 * atomic hook that tests can set. Failures come back as the system's text for an errno.
 */
#include "core/DurableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parcelwick::core {

namespace DurableFile {
namespace {
std::atomic<SyncFunction> syncOverride{nullptr};

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

int syncFully(int fd)
{
    if (const SyncFunction function = syncOverride.load())
        return function(fd);
    return ::fsync(fd);
}

int syncData(int fd)
{
    if (const SyncFunction function = syncOverride.load())
        return function(fd);
    return ::fdatasync(fd);
}

void setSyncForTests(SyncFunction function)
{
    syncOverride.store(function);
}

QString syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || syncFully(fd) != 0) {
        // close() may overwrite errno, so the reason is kept first.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        return systemError(error);
    }
    ::close(fd);
    return {};
}

void removeTemporaries(const QString &path)
{
    const QFileInfo info(path);
    const QDir folder = info.absoluteDir();
    // What replace() names them: ".NAME.XXXXXX", as mkostemp fills it in.
    const QString pattern = QStringLiteral(".") + info.fileName() + QStringLiteral(".??????");
    // For "a.ini" this finds names such as ".a.ini.Xy12Zq"; without QDir::Hidden the leading dot
    // would keep them out of the listing.
    for (const QString &name : folder.entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(folder.filePath(name));
}

QString replace(const QString &path, const std::function<bool(int fd)> &write, std::optional<unsigned> mode)
{
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(path);
    // It has to be in the target's folder because rename() cannot cross file systems. mkostemp
    // overwrites the six X's in this buffer, which afterwards holds the real name.
    QByteArray temporary = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        return systemError(errno);
    const auto failed = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        return systemError(error);
    };
    struct stat old = {};
    if (mode) {
        if (::fchmod(fd, *mode) != 0)
            return failed(errno);
    } else if (::stat(target.constData(), &old) == 0) {
        // The mask drops the file type bits: 0100640 becomes 0640.
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            return failed(errno);
        // Root saving a user's file leaves it the user's; elsewhere this simply fails.
        [[maybe_unused]] const int ignored = ::fchown(fd, old.st_uid, old.st_gid);
    }
    // Preset so that a callback returning false without touching errno still yields a reason.
    errno = EIO;
    if (!write(fd))
        return failed(errno != 0 ? errno : EIO);
    if (syncFully(fd) != 0)
        return failed(errno);
    // The descriptor is gone even when close() fails, so failed(), which would close it again,
    // cannot be used from here on.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return systemError(error);
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return systemError(error);
    }
    return syncFolder(info.absolutePath());
}

} // namespace DurableFile

} // namespace parcelwick::core
