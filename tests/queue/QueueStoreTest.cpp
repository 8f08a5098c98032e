#include "queue/QueueStore.h"
#include "core/DurableFile.h"
#include "queue/QueueError.h"
#include "queue/QueueJournal.h"
#include "queue/QueueTable.h"

#include "support/Files.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace parcelwick::core;
using namespace parcelwick::queue;
using namespace parcelwick::protocol;

using namespace Qt::StringLiterals;

namespace {
// One program run's view of a data folder: a table with its store attached.
struct DataRun {
    explicit DataRun(const QString &folder)
        : store(folder)
    {
        store.load(table);
        table.setChangeSink(&store);
    }
    ~DataRun() { table.setChangeSink(nullptr); }
    QueueStore store;
    QueueTable table;
};

std::deque<QueueRow> rowsAfterRestart(const QString &folder)
{
    DataRun run(folder);
    return run.table.rows();
}
} // namespace

// The checksum of journal records is the standard CRC-32 that journals already on disk carry: its
// check values, across whole eight-byte steps and the bytes left over.
TEST(QueueJournal, RecordsAreCheckedWithTheStandardCrc32)
{
    QByteArray everyByte;
    for (int i = 0; i < 1024; ++i)
        everyByte.append(char(i % 256));
    const struct {
        QByteArray bytes;
        quint32 crc;
    } cases[] = {{"", 0},
                 {"a", 0xE8B7BE43},
                 {"123456789", 0xCBF43926},
                 {"The quick brown fox jumps over the lazy dog", 0x414FA339},
                 {everyByte, 0xB70B4C26}};
    for (const auto &c : cases)
        EXPECT_EQ(crc32(c.bytes.constData(), c.bytes.size()), c.crc) << c.bytes.size() << " bytes";
}

class QueueStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString snapshot() const { return dir.filePath(u"PWTable.dat"_s); }
    QString journal() const { return dir.filePath(u"PWTable.journal"_s); }
};

TEST_F(QueueStoreTest, MissingFilesGiveAnEmptyQueueAndCreateNothing)
{
    DataRun run(dir.path());
    EXPECT_TRUE(run.table.eof());
    EXPECT_FALSE(QFile::exists(snapshot()));
    EXPECT_FALSE(QFile::exists(journal()));
}

TEST_F(QueueStoreTest, FoldedQueueComesBackExactly)
{
    // Values XML cannot carry as plain text must survive too.
    const QByteArray awkward[] = {
        "plain",    "line\r\nbreak\rcr", "ctl\x01\x07\x1b", " lead and trail ", "<tag attr=\"x\">&amp; ]]> ''",
        "zażółć 😀", "\xEF\xBF\xBE",      "tab\tnl\n"};
    {
        DataRun run(dir.path());
        for (const QByteArray &text : awkward)
            run.table.append(2, 0, text, text.left(AdresatSize), text,
                             attachmentField({u"/tmp/a;b"_s, u"/tmp/"_s + QString::fromUtf8(text)}));
        run.table.append(1, 0, {}, {}, {}, {});
        run.table.setCursor(1);
        run.table.moveCurrentToLast();
        run.store.fold(run.table);
        EXPECT_EQ(QFile(journal()).size(), 0);
    }
    DataRun first(dir.path());
    DataRun again(dir.path());
    ASSERT_EQ(first.table.rowCount(), std::size(awkward) + 1);
    EXPECT_EQ(first.table.rows(), again.table.rows());
    EXPECT_EQ(first.table.row(0).tresc, awkward[0]);
    EXPECT_EQ(first.table.row(std::size(awkward)).tresc, awkward[1]); // the moved row is last
    EXPECT_EQ(first.table.row(std::size(awkward)).status, 1);
    for (size_t i = 2; i < std::size(awkward); ++i)
        EXPECT_EQ(first.table.row(int(i) - 1).temat, awkward[i]);
    EXPECT_EQ(first.table.cursor(), 0);
    EXPECT_EQ(attachmentPaths(first.table.row(1).attachments), (QStringList{u"/tmp/a;b"_s, u"/tmp/ctl\x01\x07\x1b"_s}));
    EXPECT_GT(first.table.row(0).queuedAt, 0);
}

// Files written before rows carried the time they were queued load with that time unknown; rows
// written since keep it through the journal and the queue file.
TEST_F(QueueStoreTest, QueueingTimesAreKeptAndOlderFilesLoadWithout)
{
    JournalRecord old;
    old.sequence = 1;
    old.row.id = 1;
    old.row.tresc = "body";
    old.row.adresat = "ann@example.com";
    old.row.temat = "Old";
    QByteArray frame = encodeJournalRecord(old);
    frame.chop(12); // the record as an older version wrote it, without the time and the owner
    qToLittleEndian(quint32(frame.size() - 8), frame.data());
    qToLittleEndian(crc32(frame.constData() + 8, frame.size() - 8), frame.data() + 4);
    // A failed attempt as older versions recorded it: the counter rises, no time is known.
    JournalRecord moved{JournalRecord::MoveToLast, 2, {}, {}, false};
    moved.row.id = 1;
    ASSERT_TRUE(writeFile(journal(), frame + encodeJournalRecord(moved)));
    qint64 queuedAt = 0;
    {
        DataRun run(dir.path());
        ASSERT_EQ(run.table.rowCount(), 1);
        EXPECT_EQ(run.table.row(0).queuedAt, 0);
        EXPECT_EQ(run.table.row(0).status, 1);
        EXPECT_EQ(run.table.row(0).lastAttemptAt, 0);
        run.table.append(0, 0, "new", "bob@example.com", "New", {});
        queuedAt = run.table.row(1).queuedAt;
        run.store.sync();
        EXPECT_GT(queuedAt, 0);
    }
    EXPECT_EQ(rowsAfterRestart(dir.path())[1].queuedAt, queuedAt);
    {
        DataRun run(dir.path());
        run.store.fold(run.table);
    }
    const QByteArray folded = readFile(snapshot());
    EXPECT_EQ(folded.count("queued="), 1) << folded.toStdString(); // only the row that has one
    const auto rows = rowsAfterRestart(dir.path());
    EXPECT_EQ(rows[0].queuedAt, 0);
    EXPECT_EQ(rows[1].queuedAt, queuedAt);
}

// On the machine's instance a row keeps whose it is, through the journal and the queue file;
// records and files of versions before that load as root's.
TEST_F(QueueStoreTest, OwnersAreKeptAndOlderRowsAreRoots)
{
    JournalRecord old;
    old.sequence = 1;
    old.row.id = 1;
    old.row.adresat = "ann@example.com";
    old.row.queuedAt = 1'800'000'000'000;
    old.row.owner = 1000;
    QByteArray frame = encodeJournalRecord(old);
    frame.chop(4); // as the version before owners wrote it
    qToLittleEndian(quint32(frame.size() - 8), frame.data());
    qToLittleEndian(crc32(frame.constData() + 8, frame.size() - 8), frame.data() + 4);
    ASSERT_TRUE(writeFile(journal(), frame));
    {
        DataRun run(dir.path());
        ASSERT_EQ(run.table.rowCount(), 1);
        EXPECT_EQ(run.table.row(0).owner, 0u);
        EXPECT_EQ(run.table.row(0).queuedAt, 1'800'000'000'000);
        run.table.setAppendOwner(1000);
        run.table.append(0, 0, "new", "bob@example.com", "New", {});
        run.store.sync();
    }
    EXPECT_EQ(rowsAfterRestart(dir.path())[1].owner, 1000u);
    {
        DataRun run(dir.path());
        run.store.fold(run.table);
    }
    EXPECT_EQ(readFile(snapshot()).count("owner=\"1000\""), 1);
    const auto rows = rowsAfterRestart(dir.path());
    EXPECT_EQ(rows[0].owner, 0u);
    EXPECT_EQ(rows[1].owner, 1000u);
}

// The account a caller named goes into the append record only when there is one, so rows without
// keep the layout older versions read; it survives a crash (journal alone) and a fold, and a torn
// record that carries one is cut off like any other.
TEST_F(QueueStoreTest, ANamedAccountIsKeptThroughTheJournalAndTheSnapshot)
{
    {
        DataRun run(dir.path());
        run.table.append(0, 0, "x", "A", {}, {});
        run.table.append(0, 0, "x", "B", {}, {}, "home");
        run.store.sync();
    }
    const QByteArray good = readFile(journal());
    JournalRecord torn{JournalRecord::Append, 3, {}, {}, false};
    torn.row.id = 3;
    torn.row.account = "work";
    const QByteArray frame = encodeJournalRecord(torn);
    ASSERT_TRUE(writeFile(journal(), good + frame.left(frame.size() - 2)));
    auto rows = rowsAfterRestart(dir.path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].account, "");
    EXPECT_EQ(rows[1].account, "home");
    {
        DataRun run(dir.path());
        run.store.fold(run.table);
    }
    EXPECT_EQ(readFile(snapshot()).count("account=\"home\""), 1);
    rows = rowsAfterRestart(dir.path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].account, "home");
}

// A row's state, with the recipients' marks and the count of attempts the program died in, comes
// back from the journal (also after a torn record of the same kind) and from the queue file.
TEST_F(QueueStoreTest, ARowsStateIsKeptThroughTheJournalAndTheSnapshot)
{
    RowState state;
    state.status = 3;
    state.lastAttemptAt = 1'800'000'000'000;
    state.permanentFailures = 1;
    state.recipientMarks = {{"ann@example.com", {}}, {"bob@example.com", "550 5.1.1 no such user"}};
    state.unfinishedAttempts = 2;
    {
        DataRun run(dir.path());
        run.table.append(0, 0, "x", "ann@example.com, bob@example.com, cy@example.com", {}, {});
        run.table.append(0, 0, "y", "dan@example.com", {}, {});
        run.table.updateRow(1, state);
        RowState held;
        held.held = true;
        held.holdReason = "why";
        held.unfinishedAttempts = 1;
        run.table.updateRow(2, held);
        run.store.sync();
    }
    const QByteArray good = readFile(journal());
    JournalRecord torn{JournalRecord::Update, 5, {}, state, false};
    torn.row.id = 1;
    torn.state.unfinishedAttempts = 7;
    const QByteArray frame = encodeJournalRecord(torn);
    ASSERT_TRUE(writeFile(journal(), good + frame.left(frame.size() - 2)));
    for (const bool folded : {false, true}) {
        SCOPED_TRACE(folded ? "queue file" : "journal");
        if (folded) {
            DataRun run(dir.path());
            run.store.fold(run.table);
        }
        const auto rows = rowsAfterRestart(dir.path());
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rowState(rows[0]), state);
        EXPECT_EQ(rows[1].unfinishedAttempts, 1);
        EXPECT_TRUE(rows[1].held);
    }
}

TEST_F(QueueStoreTest, EmptyQueueIsWrittenAndReadBack)
{
    {
        DataRun run(dir.path());
        run.store.fold(run.table);
    }
    EXPECT_TRUE(QFile::exists(snapshot()));
    DataRun run(dir.path());
    EXPECT_EQ(run.table.rowCount(), 0);
    EXPECT_TRUE(run.table.eof());
}

TEST_F(QueueStoreTest, JournalAloneRestoresEveryChangeAfterACrash)
{
    {
        DataRun run(dir.path());
        for (const char *r : {"A", "B", "C", "D"})
            run.table.append(0, 0, "x", r, {}, {});
        run.table.moveCurrentToLast(); // B C D A
        run.table.setCursor(1);
        run.table.deleteCurrent(); // B D A
        run.store.sync();
        // no fold: the process dies here
    }
    const auto rows = rowsAfterRestart(dir.path());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].adresat, "B");
    EXPECT_EQ(rows[1].adresat, "D");
    EXPECT_EQ(rows[2].adresat, "A");
    EXPECT_EQ(rows[2].status, 1);
}

TEST_F(QueueStoreTest, IdsStayUniqueAcrossRestarts)
{
    qint64 firstId = 0;
    {
        DataRun run(dir.path());
        firstId = run.table.append(0, 0, {}, "A", {}, {});
        run.table.deleteCurrent();
        run.store.fold(run.table);
    }
    DataRun run(dir.path());
    EXPECT_GT(run.table.append(0, 0, {}, "B", {}, {}), firstId);
}

TEST_F(QueueStoreTest, TornLastRecordIsIgnoredAndCutOff)
{
    {
        DataRun run(dir.path());
        run.table.append(0, 0, "x", "A", {}, {});
    }
    JournalRecord extra{JournalRecord::Append, 2, {}, {}, false}; // what the next write would have been
    extra.row.id = 42;
    extra.row.adresat = "lost";
    const QByteArray frame = encodeJournalRecord(extra);
    const QByteArray tails[] = {frame.left(5), frame.left(frame.size() - 3), QByteArray(64, '\0')};
    const QByteArray good = readFile(journal());
    for (const QByteArray &tail : tails) {
        ASSERT_TRUE(writeFile(journal(), good + tail));
        {
            DataRun run(dir.path());
            ASSERT_EQ(run.table.rowCount(), 1);
            run.table.append(0, 0, "y", "B", {}, {}); // lands behind the cut-off tail
        }
        const auto rows = rowsAfterRestart(dir.path());
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1].adresat, "B");
    }
}

TEST_F(QueueStoreTest, UnreadableFilesStopLoadingAndStayUntouched)
{
    {
        DataRun run(dir.path());
        run.table.append(0, 0, "x", "A", {}, {});
        run.table.append(0, 0, "x", "B", {}, {});
    }
    QByteArray damagedJournal = readFile(journal());
    damagedJournal[10] = char(damagedJournal[10] ^ 0x55); // inside the first of two records

    const struct {
        const char *what;
        QByteArray snapshot;
        QByteArray journal;
        const char *named;
    } cases[] = {
        {"not XML", "garbage \x01\x02", {}, "PWTable.dat"},
        {"truncated XML",
         "<?xml version=\"1.0\"?><ParcelwickQueue version=\"1\" nextId=\"3\" lastSequence=\"0\"><Fields>",
         {},
         "PWTable.dat"},
        {"other version", "<ParcelwickQueue version=\"9\" nextId=\"1\" lastSequence=\"0\"/>", {}, "PWTable.dat"},
        {"damaged journal", {}, damagedJournal, "PWTable.journal"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(snapshot());
        QFile::remove(journal());
        if (!c.snapshot.isNull()) {
            ASSERT_TRUE(writeFile(snapshot(), c.snapshot));
        }
        if (!c.journal.isNull()) {
            ASSERT_TRUE(writeFile(journal(), c.journal));
        }
        QueueStore store(dir.path());
        QueueTable table;
        try {
            store.load(table);
            ADD_FAILURE() << "loaded";
        } catch (const QueueFileError &e) {
            EXPECT_TRUE(e.text().contains(QLatin1StringView(c.named))) << e.text().toStdString();
        }
        EXPECT_EQ(readFile(snapshot()), c.snapshot);
        EXPECT_EQ(readFile(journal()), c.journal);
        EXPECT_EQ(QFile::exists(journal()), !c.journal.isNull());
    }
}

// A torn tail can only be the last record, written after everything acknowledged. Damage with
// intact records behind it, or bytes that cannot be the start of the next record, stop the start
// with the file and byte named, and every file stays as it was.
TEST_F(QueueStoreTest, DamageThatIsNoTornTailStopsLoadingAndNamesTheByte)
{
    {
        DataRun run(dir.path());
        for (int i = 0; i < 10; ++i)
            run.table.append(0, 0, "x", "row" + QByteArray::number(i), {}, {});
    }
    const QByteArray good = readFile(journal());
    const qsizetype second = qFromLittleEndian<quint32>(good.constData()) + 8;
    QByteArray longSecond = good;
    qToLittleEndian<quint32>(65536, longSecond.data() + second);
    QByteArray badChecksumInside = good;
    badChecksumInside[second + 20] = char(badChecksumInside[second + 20] ^ 0x01);
    QByteArray random(5000, Qt::Uninitialized);
    for (qsizetype i = 0; i < random.size(); ++i)
        random[i] = char((i * 7919 + 13) % 251);
    qToLittleEndian<quint32>(100000, random.data());                 // a length that runs past the end
    JournalRecord skipped{JournalRecord::Append, 12, {}, {}, false}; // the next one would be 11
    skipped.row.id = 50;
    const QByteArray wrongSequenceTail = good + encodeJournalRecord(skipped).left(30);

    const struct {
        const char *what;
        QByteArray journal;
        qsizetype byte;
    } cases[] = {
        {"second record's length damaged", longSecond, second},
        {"checksum damaged with records after it", badChecksumInside, second},
        {"random bytes", random, 0},
        {"a tail that is not the next record", wrongSequenceTail, good.size()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(journal(), c.journal));
        QueueStore store(dir.path());
        QueueTable table;
        try {
            store.load(table);
            ADD_FAILURE() << "loaded " << table.rowCount() << " rows";
        } catch (const QueueFileError &e) {
            EXPECT_TRUE(e.text().contains(u"PWTable.journal is damaged at byte %1:"_s.arg(c.byte)))
                << e.text().toStdString();
        }
        EXPECT_EQ(readFile(journal()), c.journal);
        EXPECT_FALSE(QFile::exists(snapshot()));
    }
}

TEST_F(QueueStoreTest, RecordsAlreadyFoldedAreNotReplayedTwice)
{
    QByteArray journalBeforeFold;
    {
        DataRun run(dir.path());
        run.table.append(0, 0, "x", "A", {}, {});
        run.table.append(0, 0, "x", "B", {}, {});
        run.table.moveCurrentToLast();
        journalBeforeFold = readFile(journal());
        run.store.fold(run.table);
    }
    // A crash between replacing the snapshot and emptying the journal leaves the old journal.
    ASSERT_TRUE(writeFile(journal(), journalBeforeFold));
    {
        DataRun run(dir.path());
        ASSERT_EQ(run.table.rowCount(), 2);
        EXPECT_EQ(run.table.row(1).status, 1);
        run.table.append(0, 0, "x", "C", {}, {});
    }
    const auto rows = rowsAfterRestart(dir.path());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].adresat, "B");
    EXPECT_EQ(rows[1].status, 1);
    EXPECT_EQ(rows[2].adresat, "C");
}

TEST_F(QueueStoreTest, FailedWriteLeavesTableAndJournalConsistent)
{
    DataRun run(dir.path());
    run.table.append(0, 0, "x", "A", {}, {});
    const qint64 size = QFile(journal()).size();

    {
        const FileSizeLimit full(static_cast<rlim_t>(size + 10));
        EXPECT_THROW(run.table.append(0, 0, QByteArray(1000, 'x'), "B", {}, {}), QueueFileError);
    }

    EXPECT_EQ(run.table.rowCount(), 1);
    EXPECT_EQ(QFile(journal()).size(), size);
    run.table.append(0, 0, "x", "C", {}, {});
    const auto rows = rowsAfterRestart(dir.path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].adresat, "C");
}

TEST_F(QueueStoreTest, CallersAskingTogetherAreAnsweredAfterTheFlush)
{
    DataRun run(dir.path());
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        run.table.append(0, 0, QByteArray(400, 'x'), "A", {}, {});
        run.store.requestSync([&answered](const QString &error) {
            EXPECT_TRUE(error.isEmpty());
            ++answered;
        });
    }
    EXPECT_EQ(answered, 0); // nobody is answered before the flush
    ASSERT_TRUE(waitFor([&] { return answered == 20; }));
    // Asking with nothing new to flush is answered too, but never from inside the call.
    run.store.requestSync([&answered](const QString &) { ++answered; });
    EXPECT_EQ(answered, 20);
    ASSERT_TRUE(waitFor([&] { return answered == 21; }));
}

TEST_F(QueueStoreTest, LargeJournalIsFoldedInTheBackgroundWhileChangesGoOn)
{
    {
        DataRun run(dir.path());
        run.store.setFoldThreshold(8 * 1024);
        int answered = 0;
        bool sawFold = false;
        for (int i = 0; i < 200; ++i) {
            run.table.append(0, 0, QByteArray(400, 'x'), QByteArray::number(i), {}, {});
            if (i % 3 == 0) {
                run.table.first();
                run.table.moveCurrentToLast();
            }
            run.store.requestSync([&answered](const QString &error) {
                EXPECT_TRUE(error.isEmpty()) << error.toStdString();
                ++answered;
            });
            ASSERT_TRUE(waitFor([&] { return answered == i + 1; }));
            sawFold = sawFold || run.store.isFolding();
        }
        EXPECT_TRUE(sawFold);
        ASSERT_TRUE(waitFor([&] { return !run.store.isFolding(); }));
        EXPECT_FALSE(QFile::exists(dir.filePath(u"PWTable.journal.old"_s)));
        EXPECT_LT(QFile(journal()).size(), 3 * 8 * 1024);
        // no fold at the end: the next start puts snapshot and journal together
        const auto rows = rowsAfterRestart(dir.path());
        EXPECT_EQ(rows, run.table.rows());
    }
}

TEST_F(QueueStoreTest, JournalLeftByAnUnfinishedFoldIsReplayedFirst)
{
    {
        DataRun run(dir.path());
        run.table.append(0, 0, "x", "A", {}, {});
        run.store.fold(run.table);
        run.table.append(0, 0, "x", "B", {}, {});
        run.table.first();
        run.table.moveCurrentToLast(); // B A
        run.store.sync();
    }
    // The journal was moved aside for a fold that never wrote its snapshot.
    ASSERT_TRUE(QFile::rename(journal(), dir.filePath(u"PWTable.journal.old"_s)));
    {
        DataRun run(dir.path());
        ASSERT_EQ(run.table.rowCount(), 2);
        EXPECT_EQ(run.table.row(1).adresat, "A");
        EXPECT_EQ(run.table.row(1).status, 1);
        run.table.append(0, 0, "x", "C", {}, {});
    }
    {
        DataRun run(dir.path());
        ASSERT_EQ(run.table.rowCount(), 3);
        EXPECT_EQ(run.table.row(2).adresat, "C");
        run.store.fold(run.table);
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(u"PWTable.journal.old"_s)));
    EXPECT_EQ(rowsAfterRestart(dir.path()).size(), 3u);
}

namespace {
// A disk whose flushes take as long as a test says, and that notes which thread ran each.
struct TimedDisk {
    static inline std::atomic<int> delayMs{0};
    static inline std::mutex mutex;
    static inline std::vector<std::thread::id> threads;

    TimedDisk() { DurableFile::setSyncForTests(&flush); }
    ~TimedDisk() { DurableFile::setSyncForTests(nullptr); }
    static int flush(int fd)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
        {
            std::lock_guard lock(mutex);
            threads.push_back(std::this_thread::get_id());
        }
        return ::fdatasync(fd);
    }
    static std::vector<bool> ranHere()
    {
        std::lock_guard lock(mutex);
        std::vector<bool> here;
        for (const std::thread::id &id : threads)
            here.push_back(id == std::this_thread::get_id());
        threads.clear();
        return here;
    }
};
} // namespace

TEST_F(QueueStoreTest, FlushesRunOnTheCallersThreadUntilTheDiskIsSlow)
{
    DataRun run(dir.path());
    TimedDisk disk;
    int answered = 0;
    const auto appendAndWait = [&](int count) {
        const int target = answered + count;
        for (int i = 0; i < count; ++i) {
            run.table.append(0, 0, "x", "A", {}, {});
            run.store.requestSync([&answered](const QString &error) {
                EXPECT_TRUE(error.isEmpty()) << error.toStdString();
                ++answered;
            });
        }
        ASSERT_TRUE(waitFor([&] { return answered == target; }));
    };

    appendAndWait(1); // creates the journal, which flushes its folder too
    TimedDisk::ranHere();
    appendAndWait(20); // asked together: one flush for all, here
    EXPECT_EQ(TimedDisk::ranHere(), std::vector<bool>{true});

    TimedDisk::delayMs = 60; // slower than a flush may hold this thread
    appendAndWait(1);        // still here: nothing told it yet that the disk is slow
    appendAndWait(1);        // elsewhere
    TimedDisk::delayMs = 0;
    appendAndWait(1); // elsewhere, and quick again
    appendAndWait(1); // back here
    EXPECT_EQ(TimedDisk::ranHere(), (std::vector<bool>{true, false, false, true}));
}

TEST_F(QueueStoreTest, AnEndFlushesTheJournalAndLeavesTheQueueFileAsItWas)
{
    std::deque<QueueRow> expected;
    struct stat before = {};
    {
        DataRun run(dir.path());
        run.table.append(0, 0, "x", "A", {}, {});
        run.store.fold(run.table);
        ASSERT_EQ(::stat(QFile::encodeName(snapshot()).constData(), &before), 0);
        for (int i = 0; i < 50; ++i)
            run.table.append(0, 0, "x", QByteArray::number(i), {}, {});
        run.table.first();
        run.table.moveCurrentToLast();
        TimedDisk disk;
        TimedDisk::ranHere();
        run.store.closeForEnd();
        EXPECT_EQ(TimedDisk::ranHere().size(), 1u); // the journal's flush, and no file written anew
        expected = run.table.rows();
    }
    struct stat after = {};
    ASSERT_EQ(::stat(QFile::encodeName(snapshot()).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_GT(QFile(journal()).size(), 0);
    EXPECT_EQ(rowsAfterRestart(dir.path()), expected);
}

namespace {
// Holds a fold at its first flush of the queue file's temporary copy until the test releases it.
struct HeldFold {
    static inline std::atomic<bool> reached{false};
    static inline std::atomic<bool> released{false};

    HeldFold() { DurableFile::setSyncForTests(&flush); }
    ~HeldFold()
    {
        released = true;
        DurableFile::setSyncForTests(nullptr);
    }
    // The next fold is held again.
    static void rearm()
    {
        reached = false;
        released = false;
    }
    static int flush(int fd)
    {
        const QString file = QFileInfo(u"/proc/self/fd/%1"_s.arg(fd)).symLinkTarget();
        if (QFileInfo(file).fileName().startsWith(u".PWTable.dat."_s)) {
            reached = true;
            while (!released)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return ::fdatasync(fd);
    }
};
} // namespace

// An end that comes while a fold writes the queue file does not wait for it: the fold stops, its
// temporary file goes, and the journals stay for the next start, which replays them and folds
// again once it runs, keeping what is recorded meanwhile.
TEST_F(QueueStoreTest, AnEndDuringABackgroundFoldCancelsItAndTheNextStartFoldsAgain)
{
    const QString oldJournal = dir.filePath(u"PWTable.journal.old"_s);
    const QByteArray body(1024 * 1024, 'x'); // 10 of them: the fold flushes part-way
    std::deque<QueueRow> expected;
    HeldFold::rearm();
    HeldFold held;
    {
        DataRun run(dir.path());
        run.store.setFoldThreshold(1024 * 1024);
        for (int i = 0; i < 10; ++i)
            run.table.append(0, 0, body, QByteArray::number(i), {}, {});
        run.store.requestSync([](const QString &error) { EXPECT_TRUE(error.isEmpty()) << error.toStdString(); });
        ASSERT_TRUE(waitFor([&] { return HeldFold::reached.load(); }, 60000));
        run.table.append(0, 0, "x", "during the fold", {}, {});
        run.store.cancelFold();
        HeldFold::released = true;
        run.store.closeForEnd();
        EXPECT_FALSE(run.store.isFolding());
        expected = run.table.rows();
    }
    EXPECT_FALSE(QFile::exists(snapshot()));
    EXPECT_TRUE(QFile::exists(oldJournal));
    EXPECT_EQ(QDir(dir.path()).entryList({u".PWTable.dat.*"_s}, QDir::Files | QDir::Hidden), QStringList());
    ASSERT_EQ(expected.size(), 11u);
    EXPECT_EQ(rowsAfterRestart(dir.path()), expected);

    HeldFold::rearm();
    {
        DataRun run(dir.path());
        run.store.setFoldThreshold(1024 * 1024);
        ASSERT_TRUE(waitFor([&] { return HeldFold::reached.load(); }, 60000));
        run.table.append(0, 0, "x", "during the next fold", {}, {});
        run.store.sync();
        HeldFold::released = true;
        ASSERT_TRUE(waitFor([&] { return !run.store.isFolding(); }, 60000));
        EXPECT_TRUE(QFile::exists(snapshot()));
        EXPECT_FALSE(QFile::exists(oldJournal));
        EXPECT_LT(QFile(journal()).size(), 200); // only the record written while the fold ran
        expected = run.table.rows();
    }
    ASSERT_EQ(expected.size(), 12u);
    EXPECT_EQ(rowsAfterRestart(dir.path()), expected);
}
