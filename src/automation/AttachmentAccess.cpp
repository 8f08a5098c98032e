#include "automation/AttachmentAccess.h"

#include "automation/Caller.h"
#include "channels/ChannelError.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parcelwick::automation {

using namespace Qt::StringLiterals;

namespace {
// The most symbolic links one path may pass through, as the kernel allows (MAXSYMLINKS).
constexpr int MaxLinks = 40;

class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString notAFile(const struct stat &info)
{
    return S_ISDIR(info.st_mode) ? u"it is a folder"_s : u"it is a device, FIFO or socket, not a file"_s;
}

// The user whose rights a path is checked with, and their groups.
struct Reader {
    uid_t uid = 0;
    QList<gid_t> groups;
};

// Whether the permission bits of info grant reader what (4: read, 1: search), as the kernel reads
// them for a user without capabilities; root may do both.
bool permits(const struct stat &info, const Reader &reader, mode_t what)
{
    if (reader.uid == 0)
        return true;
    if (info.st_uid == reader.uid)
        return (info.st_mode & (what << 6)) != 0;
    if (reader.groups.contains(info.st_gid))
        return (info.st_mode & (what << 3)) != 0;
    return (info.st_mode & what) != 0;
}

QString ownUserCannot()
{
    const passwd *self = ::getpwuid(::geteuid());
    const QString user = self ? QString::fromLocal8Bit(self->pw_name) : QString::number(::geteuid());
    return u"Parcelwick reads it when the message is sent, with the rights of its own user %1, who cannot; hand the "
           u"file over open instead (QueueMailWithFiles, parcelwick-send --attach)"_s.arg(user);
}

// Why Parcelwick's own user cannot attach path: it opens as the send will open it.
QString problemAsSelf(const QByteArray &path)
{
    // Without blocking: a FIFO nobody writes to would otherwise hold the call.
    const Descriptor file(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid())
        return systemText(errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return systemText(errno);
    return S_ISREG(info.st_mode) ? QString() : notAFile(info);
}

// Why reader cannot attach path, found by walking it as described in the header. A step the
// reader may take but Parcelwick's user may not is told as such: the reader may see that far.
QString problemAs(const QByteArray &path, const Reader &reader)
{
    if (!path.startsWith('/'))
        return u"it is not an absolute path"_s;
    Descriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return systemText(errno);
    // The names still to walk, the next one last.
    std::vector<QByteArray> names;
    const auto push = [&names](const QByteArray &text) {
        const QList<QByteArray> parts = text.split('/');
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
            if (!it->isEmpty() && *it != ".")
                names.push_back(*it);
        }
    };
    push(path);
    int links = 0;
    Descriptor file;
    QByteArray fileName;
    struct stat fileInfo {};
    while (!names.empty()) {
        const QByteArray name = names.back();
        names.pop_back();
        if (file.valid())
            return systemText(ENOTDIR); // a name after a file
        struct stat folderInfo {};
        if (::fstat(folder.get(), &folderInfo) != 0)
            return systemText(errno);
        if (!permits(folderInfo, reader, 1))
            return systemText(EACCES);
        Descriptor next(::openat(folder.get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            return errno == EACCES ? ownUserCannot() : systemText(errno);
        struct stat info {};
        if (::fstat(next.get(), &info) != 0)
            return systemText(errno);
        if (S_ISLNK(info.st_mode)) {
            if (++links > MaxLinks)
                return systemText(ELOOP);
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(next.get(), "", target, sizeof target);
            if (length <= 0)
                return systemText(length < 0 ? errno : ENOENT);
            const QByteArray to(target, length);
            if (to.startsWith('/')) {
                folder = Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!folder.valid())
                    return systemText(errno);
            }
            push(to);
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            folder = std::move(next);
            continue;
        }
        file = std::move(next);
        fileName = name;
        fileInfo = info;
    }
    if (!file.valid())
        return u"it is a folder"_s;
    if (!S_ISREG(fileInfo.st_mode))
        return notAFile(fileInfo);
    if (!permits(fileInfo, reader, 4))
        return systemText(EACCES);
    // The send opens it with Parcelwick's own rights: so does this, and it must be the same file.
    const Descriptor readable(
        ::openat(folder.get(), fileName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!readable.valid())
        return errno == EACCES ? ownUserCannot() : systemText(errno);
    struct stat opened {};
    if (::fstat(readable.get(), &opened) != 0)
        return systemText(errno);
    if (opened.st_dev != fileInfo.st_dev || opened.st_ino != fileInfo.st_ino)
        return u"it was replaced while it was checked"_s;
    return {};
}
} // namespace

void checkAttachmentsReadable(const QStringList &paths, uint callerUid)
{
    std::optional<Reader> other;
    for (const QString &path : paths) {
        QString problem;
        if (path.isEmpty()) {
            problem = u"the attachment list holds an empty file name"_s;
        } else if (callerUid == ::geteuid()) {
            problem = problemAsSelf(QFile::encodeName(path));
        } else {
            if (!other) {
                const LocalUser user = LocalUser::lookup(callerUid);
                other = Reader{callerUid, user.groups};
            }
            problem = problemAs(QFile::encodeName(path), *other);
        }
        if (!problem.isEmpty())
            throw std::invalid_argument(u"The attachment \"%1\" cannot be attached: %2; nothing was stored"_s
                                            .arg(channels::printable(path), problem)
                                            .toStdString());
    }
}

} // namespace parcelwick::automation
