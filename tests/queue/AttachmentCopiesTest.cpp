#include "queue/AttachmentCopies.h"
#include "channels/QueuedMessage.h"
#include "queue/QueueStore.h"
#include "queue/QueueTable.h"

#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace parcelwick::queue;
using namespace parcelwick::protocol;

using namespace Qt::StringLiterals;

namespace {
// One program run on a data folder: its table, the store, and the copies in front of the store.
struct DataRun {
    explicit DataRun(const QString &folder)
        : store(folder)
        , copies(folder, table, store)
    {
        store.load(table);
        table.setChangeSink(&copies);
    }
    ~DataRun() { table.setChangeSink(nullptr); }
    QueueStore store;
    QueueTable table;
    AttachmentCopies copies;
};

// An open descriptor of path, closed when the test ends.
struct OpenFile {
    explicit OpenFile(const QString &path, int flags = O_RDONLY)
        : fd(::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC))
    {
    }
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}
} // namespace

// A handed file is copied privately under the name the mail shows; the row names the copy in a
// form no path list takes, counts its bytes without looking at the file, and the copy goes once
// the row's removal is on disk. What a crash left without a row goes at the next start.
TEST(AttachmentCopies, CopiesLiveAsLongAsTheirRowAndStrayOnesGoAtStart)
{
    QTemporaryDir data;
    QTemporaryDir caller;
    const QString report = caller.filePath(u"r.pdf"_s);
    ASSERT_TRUE(writeFile(report, "%PDF-1.4 quarterly"));
    const QString folder = copiesFolderIn(data.path());

    QByteArray kept;
    {
        DataRun run(data.path());
        OpenFile file(report);
        // Read where it stands: the caller's offset is theirs, and the copy starts at the start.
        ASSERT_EQ(::lseek(file.fd, 5, SEEK_SET), 5);
        const CopiedAttachments copies = run.copies.store({{u"Raport Q3 ż.pdf"_s, file.fd}, {u"a;b"_s, file.fd}});
        EXPECT_EQ(::lseek(file.fd, 0, SEEK_CUR), 5);
        ASSERT_EQ(copies.files.size(), 2);
        kept = copies.token;
        const QStringList paths = copyPaths(data.path(), copies);
        for (const QString &path : paths) {
            EXPECT_EQ(readFile(path), "%PDF-1.4 quarterly") << path.toStdString();
            EXPECT_EQ(fileMode(path), 0600);
        }
        EXPECT_EQ(QFileInfo(paths[0]).fileName(), u"Raport Q3 ż.pdf"_s);

        run.table.append(int(MsgKind::EmailWithAttachments), 0, "body", "a@example.org", "S",
                         copiedAttachmentField(copies));
        run.store.sync();
        const QueueRow &row = run.table.row(0);
        EXPECT_EQ(copiedAttachments(row.attachments), copies);
        EXPECT_EQ(copiedAttachmentBytes(row), 2 * 18);
        EXPECT_EQ(attachmentPaths(row.attachments), QStringList()); // never a caller's path
        const parcelwick::channels::QueuedMessage message = queuedMessage(row, data.path());
        EXPECT_EQ(message.attachments, paths);
        EXPECT_TRUE(message.closedFolders.isEmpty());
        // A path list keeps its form, and its paths are kept out of the data folder when sent.
        QueueRow byPath = row;
        byPath.attachments = attachmentField({u"/tmp/a.pdf"_s});
        EXPECT_EQ(copiedAttachmentBytes(byPath), 0);
        EXPECT_TRUE(queuedMessage(byPath, data.path()).closedFolders.contains(resolvedPath(data.path())));

        // A second message's copies whose row never came (the program died in between).
        OpenFile again(report);
        ASSERT_NE(run.copies.store({{u"lost.pdf"_s, again.fd}}).token, kept);
    }
    ASSERT_TRUE(writeFile(folder + u"/stray"_s, "x"));
    EXPECT_EQ(entriesOf(folder).size(), 3);

    DataRun run(data.path());
    EXPECT_EQ(run.copies.removeUnreferenced(), 2);
    EXPECT_EQ(entriesOf(folder), QStringList{QString::fromLatin1(kept)});
    run.table.first();
    run.table.deleteCurrent();
    run.store.sync();
    EXPECT_EQ(entriesOf(folder), QStringList());
}

// Bad input is refused before anything is written, and a refusal leaves no copy behind.
TEST(AttachmentCopies, BadHandedFilesAreRefusedAndLeaveNothing)
{
    QTemporaryDir data;
    QTemporaryDir caller;
    const QString file = caller.filePath(u"f.txt"_s);
    ASSERT_TRUE(writeFile(file, "text"));
    const QString fifo = caller.filePath(u"fifo"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    OpenFile readable(file);
    OpenFile writeOnly(file, O_WRONLY);
    OpenFile folder(caller.path(), O_RDONLY | O_DIRECTORY);
    OpenFile pipe(fifo, O_RDONLY | O_NONBLOCK);

    QueueStore store(data.path());
    QueueTable table;
    AttachmentCopies copies(data.path(), table, store);
    struct Case {
        const char *what;
        QList<HandedFile> files;
        std::string says;
    };
    const Case cases[] = {
        {"empty name", {{u"ok"_s, readable.fd}, {QString(), readable.fd}}, "is empty"},
        {"a folder in the name", {{u"../x"_s, readable.fd}}, "holds \"/\""},
        {"dot dot", {{u".."_s, readable.fd}}, "is \"..\""},
        {"control character", {{u"a\nb"_s, readable.fd}}, "control character"},
        {"name too long", {{QString(256, u'n'), readable.fd}}, "at most 255"},
        {"write only", {{u"f.txt"_s, writeOnly.fd}}, "not handed over open for reading"},
        {"folder", {{u"d"_s, folder.fd}}, "not a regular file"},
        {"fifo", {{u"p"_s, pipe.fd}}, "not a regular file"},
        {"list too long",
         [&] {
             QList<HandedFile> files;
             for (int i = 0; i < 5; ++i)
                 files.append({QString(200, QChar(u'a' + i)), readable.fd});
             return files;
         }(),
         "at most 1024 fit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            (void)copies.store(c.files);
            ADD_FAILURE() << "accepted";
        } catch (const std::exception &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        EXPECT_EQ(entriesOf(copiesFolderIn(data.path())), QStringList());
    }
}

// The folders a path may not lead into are found after links and "..", also for what does not
// exist yet.
TEST(AttachmentCopies, PathsAreJudgedWhereTheyLead)
{
    QTemporaryDir data;
    QTemporaryDir elsewhere;
    const QStringList closed = closedAttachmentFolders(data.path());
    const QString settings = data.filePath(u"parcelwick.ini"_s);
    ASSERT_TRUE(writeFile(settings, "[SMTP]\n"));
    ASSERT_TRUE(QFile::link(settings, elsewhere.filePath(u"innocent.txt"_s)));
    ASSERT_TRUE(QFile::link(data.path(), elsewhere.filePath(u"folder"_s)));
    const QString resolvedData = resolvedPath(data.path());
    const struct {
        QString path;
        QString closedBy;
    } cases[] = {
        {settings, resolvedData},
        {elsewhere.filePath(u"innocent.txt"_s), resolvedData},
        {elsewhere.filePath(u"folder/not-yet.txt"_s), resolvedData},
        // The link first, then "..": its target's parent, not elsewhere.
        {elsewhere.filePath(u"folder/../"_s + QFileInfo(data.path()).fileName() + u"/parcelwick.ini"_s), resolvedData},
        {u"/proc/self/environ"_s, u"/proc"_s},
        {u"/tmp/../proc/1/environ"_s, u"/proc"_s},
        {u"/sys/kernel/notes"_s, u"/sys"_s},
        {elsewhere.filePath(u"report.pdf"_s), QString()},
        {data.path() + u"-other/x"_s, QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(closedFolderOf(c.path, closed), c.closedBy) << c.path.toStdString();
}
