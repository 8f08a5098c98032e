/*
 * Reads a small text file whole, or says why it did not. readFileText() checks the path, opens it,
 * checks the opened file again and then reads it in pieces. Each way to fail has a helper that
 * builds the FileText for it, and reason() later turns that into words.
 */
#include "aliases/AliasFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parcelwick::aliases {

namespace {
constexpr std::size_t MiB = 1024 * 1024;

std::string kindOf(mode_t mode)
{
    return S_ISDIR(mode)                    ? "a folder"
           : S_ISFIFO(mode)                 ? "a FIFO"
           : S_ISSOCK(mode)                 ? "a socket"
           : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                            : "of another kind";
}

FileText failed(int error)
{
    FileText file;
    // ENOTDIR means that a part of the path is no folder, so the file cannot exist either.
    file.outcome = error == ENOENT || error == ENOTDIR ? FileText::Outcome::Missing : FileText::Outcome::Unreadable;
    file.error = error;
    return file;
}

FileText notRegular(mode_t mode)
{
    FileText file;
    file.outcome = FileText::Outcome::NotRegular;
    file.kind = kindOf(mode);
    return file;
}

FileText tooLarge(std::size_t limit)
{
    FileText file;
    file.outcome = FileText::Outcome::TooLarge;
    file.limit = limit;
    return file;
}
} // namespace

std::string FileText::reason() const
{
    switch (outcome) {
    case Outcome::Read:
        return {};
    case Outcome::Missing:
    case Outcome::Unreadable:
        return std::strerror(error);
    case Outcome::NotRegular:
        return "not a regular file (" + kind + ")";
    case Outcome::TooLarge:
        // Whole MiB are shown as such: 4194304 gives "4 MiB", 1500 gives "1500 bytes".
        return "larger than " + (limit >= MiB && limit % MiB == 0 ? std::to_string(limit / MiB) + " MiB"
                                                                  : std::to_string(limit) + " bytes");
    }
    return {};
}

FileText readFileText(const std::string &path, std::size_t limit)
{
    struct stat found {};
    if (::stat(path.c_str(), &found) != 0)
        return failed(errno);
    if (!S_ISREG(found.st_mode))
        return notRegular(found.st_mode);
    // O_NOCTTY keeps a terminal from becoming the controlling one; O_CLOEXEC keeps the descriptor
    // out of programs started meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failed(errno);
    // What was opened is what counts: the path may name something else than a moment ago.
    FileText file;
    if (::fstat(fd, &found) != 0)
        file = failed(errno);
    else if (!S_ISREG(found.st_mode))
        file = notRegular(found.st_mode);
    else if (static_cast<std::size_t>(found.st_size) > limit)
        file = tooLarge(limit);
    else
        file.outcome = FileText::Outcome::Read;
    // Up to one byte past the limit: the file may grow while it is read.
    char buffer[64 * 1024];
    while (file.outcome == FileText::Outcome::Read) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // A file of exactly limit bytes still passes. Going over replaces the whole result, so
            // no partial text is returned.
            if (file.text.size() + static_cast<std::size_t>(n) > limit)
                file = tooLarge(limit);
            else
                file.text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // An interrupted read (EINTR) just goes round again. Other errors count as Unreadable
            // whatever the errno, since a file that was opened is not missing.
            file = failed(errno);
            file.outcome = FileText::Outcome::Unreadable;
        }
    }
    ::close(fd);
    return file;
}

} // namespace parcelwick::aliases
