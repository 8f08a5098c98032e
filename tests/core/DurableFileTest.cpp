/*
 * Checks that replacing a file either takes full effect or leaves the old file alone in its
 * folder. DurableFile::replace hands a descriptor to a callback that writes the content, and
 * returns an empty string on success, otherwise a reason. The failures come from a callback that
 * returns false, a sync function that fails and a folder that does not exist.
 */
#include "core/DurableFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace parcelwick::core;

using namespace Qt::StringLiterals;

namespace {
// The marker keeps a missing file distinct from an empty one.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Keeps the permission bits, including set-id and sticky, and gives 0 when stat fails.
unsigned modeOf(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

// Copies the bytes into the callback, and counts a short write as a failure.
std::function<bool(int)> writing(const QByteArray &bytes)
{
    return [bytes](int fd) { return ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size(); };
}

int failingSync(int)
{
    errno = EIO;
    return -1;
}

// The file as it stood, and nothing else in its folder: what every failed replace must leave.
void expectUntouched(const QTemporaryDir &dir, const QString &path, const QByteArray &before)
{
    EXPECT_EQ(contentOf(path), before);
    // Hidden files are listed too, so a leftover temporary file with a leading dot is noticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});
}
} // namespace

TEST(DurableFile, ReplacesWithTheNewContentAndTheModeAskedOrTheOldOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"settings.ini"_s);

    EXPECT_EQ(DurableFile::replace(path, writing("first"), 0640u), QString());
    EXPECT_EQ(contentOf(path), QByteArray("first"));
    EXPECT_EQ(modeOf(path), 0640u);

    // No mode given: the existing file's bits stay.
    EXPECT_EQ(DurableFile::replace(path, writing("second")), QString());
    EXPECT_EQ(contentOf(path), QByteArray("second"));
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"settings.ini"_s});
}

TEST(DurableFile, AFailedWriteOrFlushLeavesTheOldFileAndNoTemporaryOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"queue.dat"_s);
    ASSERT_EQ(DurableFile::replace(path, writing("kept")), QString());

    EXPECT_FALSE(DurableFile::replace(path, [](int) { return false; }).isEmpty());
    expectUntouched(dir, path, "kept");

    // The hook is shared state, so it is cleared before the checks and does not reach later tests.
    DurableFile::setSyncForTests(failingSync);
    const QString reason = DurableFile::replace(path, writing("lost"));
    DurableFile::setSyncForTests(nullptr);
    EXPECT_FALSE(reason.isEmpty());
    expectUntouched(dir, path, "kept");
}

TEST(DurableFile, AFolderThatCannotBeWrittenIsReported)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"missing/settings.ini"_s);
    EXPECT_FALSE(DurableFile::replace(path, writing("x")).isEmpty());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(DurableFile::syncFolder(dir.filePath(u"missing"_s)).isEmpty());
    EXPECT_EQ(DurableFile::syncFolder(dir.path()), QString());
}
