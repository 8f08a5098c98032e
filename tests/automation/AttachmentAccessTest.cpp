#include "automation/AttachmentAccess.h"

#include "support/Files.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <unistd.h>

using namespace parcelwick::automation;

using namespace Qt::StringLiterals;

namespace {
// Why paths are refused for the user uid; empty when they pass.
QString refusal(const QStringList &paths, uint uid)
{
    try {
        checkAttachmentsReadable(paths, uid);
    } catch (const std::invalid_argument &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// The system's text for error, in the locale's language as the server gives it.
QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void setMode(const QString &path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}
} // namespace

// Another user's paths (root and the admins on the machine's instance) are walked with their
// rights as the permission bits give them: a folder they may not enter tells them nothing of what
// lies in it, whether it exists or not, also behind a link; what they may read passes.
TEST(AttachmentAccess, AnotherUsersPathsAreWalkedWithTheirRights)
{
    const uint other = ::geteuid() == 65534 ? 65533 : 65534; // not this process's user, in no group of ours
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    setMode(dir.path(), 0755);
    const QString open = dir.filePath(u"open.txt"_s);
    const QString own = dir.filePath(u"own.txt"_s);
    const QString closed = dir.filePath(u"closed"_s);
    const QString hidden = closed + u"/hidden.txt"_s;
    const QString sub = dir.filePath(u"sub"_s);
    ASSERT_TRUE(writeFile(open, "x") && writeFile(own, "y") && QDir().mkdir(closed) && writeFile(hidden, "z") &&
                QDir().mkdir(sub));
    setMode(sub, 0755);
    setMode(open, 0644);
    setMode(own, 0600);
    setMode(closed, 0700);
    const QString linkToHidden = dir.filePath(u"link"_s);
    const QString linkToOpen = dir.filePath(u"nice"_s);
    ASSERT_TRUE(QFile::link(hidden, linkToHidden) && QFile::link(u"sub/../open.txt"_s, linkToOpen));

    const struct {
        const char *name;
        QString path;
        QString refusal; // a part of it; empty: passes
    } cases[] = {
        {"readable by all", open, {}},
        {"through a relative link and ..", linkToOpen, {}},
        {"by a path with . and //", dir.path() + u"/./sub/..//open.txt"_s, {}},
        // As the kernel resolves it: ".." is taken after entering the folder.
        {"through a folder it may not enter and ..", closed + u"/../open.txt"_s, errorText(EACCES)},
        {"its owner's alone", own, errorText(EACCES)},
        {"in a folder it may not enter", hidden, errorText(EACCES)},
        {"missing, in that folder", closed + u"/no-such.txt"_s, errorText(EACCES)},
        {"behind a link into it", linkToHidden, errorText(EACCES)},
        {"missing, where it may look", dir.filePath(u"no-such.txt"_s), errorText(ENOENT)},
        {"a folder", dir.path(), u"it is a folder"_s},
        {"a name after a file", open + u"/x"_s, errorText(ENOTDIR)},
        {"relative", u"open.txt"_s, u"not an absolute path"_s},
    };
    for (const auto &c : cases) {
        const QString why = refusal({c.path}, other);
        if (c.refusal.isEmpty())
            EXPECT_TRUE(why.isEmpty()) << c.name << ": " << why.toStdString();
        else
            EXPECT_TRUE(why.contains(c.refusal)) << c.name << ": " << why.toStdString();
    }

    // The caller is Parcelwick's own user: the file is simply opened, with the same answers.
    EXPECT_TRUE(refusal({open, own, hidden}, ::geteuid()).isEmpty());
    EXPECT_TRUE(refusal({closed + u"/no-such.txt"_s}, ::geteuid()).contains(errorText(ENOENT)));

    // What the caller may read but Parcelwick's own user may not is refused too: the send would
    // fail. (Root reads everything: only another user can see it.)
    if (::geteuid() != 0) {
        const QString othersOnly = dir.filePath(u"others.txt"_s);
        ASSERT_TRUE(writeFile(othersOnly, "o"));
        setMode(othersOnly, 0004);
        EXPECT_TRUE(refusal({othersOnly}, other).contains(u"hand the file over open instead"_s));
    }
}
