/*
 * Checks TLogger against the SQLite file it keeps in a folder: creation, reopening, connection
 * settings, stored values, unusable files and files with an older layout. The tests drive the
 * logger through its own calls and mostly read the result back through LogFile, a separate
 * connection, so they compare what the file holds. Where closing matters, the logger is ended by a
 * scope or a reset and Qt's list of connections is searched for leftovers. The last tests use the
 * history: a logger given a message id ties its rows to that message, and outcomes are recorded
 * beside the log.
 */
#include "log/Logger.h"
#include "log/LogError.h"

#include "support/Files.h"
#include "support/LogFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parcelwick::log;

using namespace Qt::StringLiterals;

namespace {
bool logConnectionsLeft()
{
    // Qt keeps connection names for the whole process, so a logger still alive anywhere in the
    // test program counts here.
    const QStringList names = QSqlDatabase::connectionNames();
    return std::any_of(names.begin(), names.end(), [](const QString &n) { return n.startsWith(u"parcelwick-log-"); });
}
} // namespace

TEST(Logger, FirstStartCreatesTheTableWithItsStatementAndASecondStartKeepsTheRows)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"parcelwick.sqlite"_s);
    {
        // The block ends the logger, so the second one below really opens an existing file instead
        // of sharing it with the first.
        TLogger logger(dir.path());
        EXPECT_TRUE(QFile::exists(path));
        logger.InsertEmailLog(u"first"_s, statOK);
    }
    EXPECT_FALSE(logConnectionsLeft());
    {
        TLogger again(dir.path());
        again.InsertSMSLog(u"second"_s, statERR);
    }
    LogFile file(path);
    // SQLite keeps the statement without IF NOT EXISTS and the closing semicolon.
    EXPECT_EQ(file.value(u"SELECT sql FROM sqlite_master WHERE name = 'LOGS'"_s).toString(),
              u"CREATE TABLE LOGS (id INTEGER PRIMARY KEY UNIQUE,STATUS INTEGER,MSGTYPE INTEGER, TEXT STRING "
              "(1024),DATA DATETIME)"_s);
    const auto rows = file.rows(u"SELECT id, TEXT FROM LOGS ORDER BY id"_s);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], (QVariantList{1, u"first"_s}));
    // Id 2 shows that the second start continued the table; a recreated one would hold only this
    // row, with id 1.
    EXPECT_EQ(rows[1], (QVariantList{2, u"second"_s}));
}

TEST(Logger, ConnectionRunsWithTheSharedSettings)
{
    QTemporaryDir dir;
    TLogger logger(dir.path());
    // Settings such as cache_size, synchronous and busy_timeout belong to one connection, not to
    // the file, so the logger's own connection has to be found and asked.
    const QStringList names = QSqlDatabase::connectionNames();
    const auto name =
        std::find_if(names.begin(), names.end(), [](const QString &n) { return n.startsWith(u"parcelwick-log-"); });
    ASSERT_NE(name, names.end());
    // The false keeps Qt from opening the connection here; the query runs on it as the logger left
    // it.
    QSqlQuery q(QSqlDatabase::database(*name, false));
    const auto pragma = [&](const char *p) {
        EXPECT_TRUE(q.exec(u"PRAGMA "_s + QLatin1String(p)) && q.next()) << p;
        const QString v = q.value(0).toString();
        q.finish();
        return v;
    };
    EXPECT_EQ(pragma("locking_mode"), u"normal"_s);
    EXPECT_EQ(pragma("cache_size"), u"10000"_s);
    EXPECT_EQ(pragma("synchronous"), u"0"_s);
    EXPECT_EQ(pragma("journal_mode"), u"delete"_s);
    EXPECT_EQ(pragma("foreign_keys"), u"1"_s);
    // In milliseconds: a statement that meets another connection's lock waits up to ten seconds
    // before it fails.
    EXPECT_EQ(pragma("busy_timeout"), u"10000"_s);
}

TEST(Logger, InsertsStoreChannelOutcomeAndTextExactly)
{
    QTemporaryDir dir;
    TLogger logger(dir.path());
    struct Case {
        bool sms;
        TSendStatus status;
        QString text;
    };
    // Quotes, line breaks and SQL inside a text must come back as plain characters, which holds
    // only if the text never becomes part of the statement. SQLite does not enforce a declared
    // length, so 3000 characters fit the column.
    const Case cases[] = {
        {false, statERR, u"Niepowodzenie wysyłki e-mail: ERROR: it's \"refused\"\nline two\r\n"_s},
        {true, statOK, u"Poprawnie wysłano SMS do: 600100200"_s},
        {true, statERR, u"x'); DELETE FROM LOGS; --"_s},
        {false, statOK, QString()},
        {false, statOK, QString(3000, u'ż')}, // longer than the declared 1024
    };
    for (const Case &c : cases)
        c.sms ? logger.InsertSMSLog(c.text, c.status) : logger.InsertEmailLog(c.text, c.status);

    LogFile file(dir.filePath(u"parcelwick.sqlite"_s));
    // Ordering by id gives the order of insertion, which lets rows[i] be compared with cases[i].
    const auto rows = file.rows(u"SELECT MSGTYPE, STATUS, TEXT, DATA FROM LOGS ORDER BY id"_s);
    ASSERT_EQ(rows.size(), std::size(cases));
    const QString today = QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(rows[i][0].toInt(), cases[i].sms ? 1 : 0) << i;
        EXPECT_EQ(rows[i][1].toInt(), int(cases[i].status)) << i;
        EXPECT_EQ(rows[i][2].toString(), cases[i].text.isNull() ? u""_s : cases[i].text) << i;
        // Only the date is compared, because the test does not know the exact time of the insert.
        EXPECT_TRUE(rows[i][3].toString().startsWith(today)) << rows[i][3].toString().toStdString();
    }
}

TEST(Logger, AHugeTextIsCutWithANoteOfItsSizeNeverInsideACharacter)
{
    QTemporaryDir dir;
    TLogger logger(dir.path());
    // 3 MB of a gateway's answer: "ż" is two bytes in UTF-8, and one sits across the limit.
    const QString huge = u"x"_s + QString(1536 * 1024, u'ż');
    logger.InsertSMSLog(huge, statERR);
    const QString stored =
        LogFile(dir.filePath(u"parcelwick.sqlite"_s)).rows(u"SELECT TEXT FROM LOGS"_s)[0][0].toString();
    // The note counts UTF-8 bytes of the uncut text, not characters: 1 + 2 * 1572864 = 3145729
    // bytes for 1572865 characters.
    const qsizetype fullSize = huge.toUtf8().size();
    EXPECT_TRUE(stored.endsWith(u" … [cut: %1 bytes in all]"_s.arg(fullSize))) << stored.right(60).toStdString();
    const QString kept = stored.left(stored.indexOf(u" … [cut:"_s));
    // One byte for the "x" and two for each "ż" make every possible cut odd (1, 3, 5, ...), so a
    // cut at an even limit has to stop one byte short. The note itself comes on top of the limit.
    EXPECT_EQ(kept.toUtf8().size(), MaxLogTextBytes - 1); // the next "ż" would not fit
    // A character split in two would decode to a replacement character and break this prefix.
    EXPECT_TRUE(huge.startsWith(kept));
    EXPECT_EQ(boundedLogText(u"short"_s), u"short"_s);
}

TEST(Logger, TimeStampIsShortDateAndLongTimeButTheDateAloneAtMidnight)
{
    // A fixed locale keeps the expected strings independent of the machine's settings.
    const QLocale polish(QLocale::Polish, QLocale::Poland);
    const QDate day(2026, 12, 16);
    const QString date = polish.toString(day, polish.dateFormat(QLocale::ShortFormat));
    // Stops the test early if the locale data writes dates differently, since the literals below
    // rely on this form.
    ASSERT_EQ(date, u"16.12.2026"_s);
    EXPECT_EQ(TLogger::timeStamp(QDateTime(day, QTime(0, 0)), polish), date);
    // One millisecond past midnight already brings the time back, though it reads 00:00:00.
    // Comparing the start only leaves room for what the long format adds after the seconds, such
    // as a time zone.
    EXPECT_TRUE(TLogger::timeStamp(QDateTime(day, QTime(0, 0, 0, 1)), polish).startsWith(u"16.12.2026 00:00:00"_s));
    EXPECT_TRUE(TLogger::timeStamp(QDateTime(day, QTime(13, 5, 9)), polish).startsWith(u"16.12.2026 13:05:09"_s));
}

TEST(Logger, AFileThatCannotBeADatabaseFailsConstructionAndIsLeftAlone)
{
    struct Case {
        const char *name;
        std::function<void(const QString &path)> make;
    };
    const QByteArray text = "not a database, but somebody's notes\n";
    // The two ways to fail differ: a folder cannot be opened as a file at all, while the text file
    // opens but is no database. A failed ASSERT in make leaves only the lambda, not the test.
    const Case cases[] = {
        {"folder", [](const QString &path) { ASSERT_TRUE(QDir().mkpath(path)); }},
        {"text file", [&](const QString &path) { ASSERT_TRUE(writeFile(path, text)); }},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"parcelwick.sqlite"_s);
        c.make(path);
        // A plain try block rather than EXPECT_THROW, because the message must also be read: it
        // has to name the file.
        try {
            TLogger logger(dir.path());
            ADD_FAILURE() << c.name << ": opened";
        } catch (const LogDatabaseError &e) {
            EXPECT_TRUE(e.text().contains(path)) << c.name << ": " << e.text().toStdString();
        }
        // The destructor does not run for an object whose constructor threw, so the constructor
        // itself must have removed the connection.
        EXPECT_FALSE(logConnectionsLeft()) << c.name;
        // Skipped for the folder, which has no contents to compare.
        if (QFileInfo(path).isFile()) {
            EXPECT_EQ(readFile(path), text) << c.name;
        }
        // The failed start must leave no journal or other new file beside the original.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                  QStringList{u"parcelwick.sqlite"_s})
            << c.name;
    }
}

TEST(Logger, IsHeldByCountedReferencesThroughItsInterface)
{
    QTemporaryDir dir;
    // Both references point to one logger; the connection closes with the last of them, not with
    // the first reset.
    SQLiteLoggerRef sender = std::make_shared<TLogger>(dir.path());
    SQLiteLoggerRef provider = sender;
    sender->InsertEmailLog(u"one attempt"_s, statOK);
    sender.reset();
    EXPECT_TRUE(logConnectionsLeft()); // the other holder keeps it open
    provider.reset();
    EXPECT_FALSE(logConnectionsLeft());
    EXPECT_EQ(ISQLiteLogger::IID, QUuid::fromString(u"{0EA2E5A1-C3BE-46FA-AD34-D850CA6E2F3D}"_s));
}

// A log file of an older version (LOGS alone) opens without loss and gains the message tables;
// rows written for a message are tied to it, the log view shows the tie, and clearing the log
// drops the ties with the rows while the kept outcomes stay until they are pruned.
TEST(Logger, RowsAreTiedToTheirMessageBesideAnUnchangedLogTable)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"parcelwick.sqlite"_s);
    {
        LogFile old(path);
        // Running the logger's own LOGS statement alone builds the older layout, without the
        // tables for messages.
        ASSERT_EQ(old.exec(TLogger::CreateTableStatement), QString());
        ASSERT_EQ(old.exec(u"INSERT INTO LOGS (msgtype, status, text, data) VALUES (0, 0, 'before', '1.1.2026')"_s),
                  QString());
    }
    TLogger logger(dir.path());
    // A second logger on the same folder whose context carries message id 7; the plain logger
    // writes rows without a tie.
    TLogger attempt(dir.path(), LogContext(LogEcho(), 7));
    attempt.InsertEmailLog(u"refused"_s, statERR);
    attempt.InsertEmailLog(u"sent"_s, statOK);
    logger.InsertSMSLog(u"no message"_s, statOK);

    LogFile file(path);
    EXPECT_EQ(file.rows(u"SELECT id, TEXT FROM LOGS ORDER BY id"_s),
              (QList<QVariantList>{{1, u"before"_s}, {2, u"refused"_s}, {3, u"sent"_s}, {4, u"no message"_s}}));
    // Rows 2 and 3 came from the attempt logger. Rows 1 and 4 have no tie and must not appear.
    const QList<LoggedAttempt> attempts = logger.history().attempts(7);
    ASSERT_EQ(attempts.size(), 2);
    EXPECT_EQ(attempts[0].logId, 2);
    EXPECT_EQ(attempts[0].status, statERR);
    EXPECT_EQ(attempts[0].text, u"refused"_s);
    EXPECT_EQ(attempts[1].logId, 3);
    // The stored time is compared with a minute's tolerance, in UTC.
    EXPECT_LE(qAbs(attempts[1].at.secsTo(QDateTime::currentDateTimeUtc())), 60);

    logger.FilterLOG(fltNone);
    const LogTableModel *view = logger.DataSrc();
    ASSERT_EQ(view->rowCount(), 4);
    // A row without a message shows null rather than 0.
    EXPECT_TRUE(view->index(0, LogColumns::MessageId).data().isNull());
    EXPECT_EQ(view->index(1, LogColumns::MessageId).data().toLongLong(), 7);
    EXPECT_TRUE(view->index(3, LogColumns::MessageId).data().isNull());

    // Taken once, so the ages of 40 and 10 days lie exactly on either side of the 30-day limit
    // used for pruning.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    MessageOutcome outcome;
    outcome.messageId = 7;
    outcome.recipient = u"ann@example.com"_s;
    outcome.attempts = 1;
    outcome.lastError = u"refused"_s;
    outcome.lastAttemptAt = attempts[1].at;
    outcome.finishedAt = now.addDays(-40);
    outcome.logId = 3;
    logger.history().recordOutcome(outcome);
    // A copy with its own message id, so it becomes a second outcome instead of replacing the
    // first.
    MessageOutcome recent = outcome;
    recent.messageId = 8;
    recent.end = MessageOutcome::End::Deleted;
    recent.finishedAt = now.addDays(-10);
    recent.logId = 0;
    logger.history().recordOutcome(recent);
    EXPECT_EQ(logger.history().outcome(7)->recipient, u"ann@example.com"_s);

    logger.ClearLOG();
    EXPECT_TRUE(logger.history().attempts(7).isEmpty());
    EXPECT_EQ(file.value(u"SELECT COUNT(*) FROM MESSAGE_LOG"_s).toInt(), 0);

    // The result is the number removed. Getting 1 also shows that outcome 7 outlived ClearLOG,
    // although the log row it names was gone.
    EXPECT_EQ(logger.history().pruneOutcomes(now.addDays(-30)), 1);
    EXPECT_FALSE(logger.history().outcome(7));
    const std::optional<MessageOutcome> kept = logger.history().outcome(8);
    ASSERT_TRUE(kept);
    // Times are kept to the second.
    recent.lastAttemptAt = QDateTime::fromSecsSinceEpoch(recent.lastAttemptAt.toSecsSinceEpoch(), Qt::UTC);
    // The fraction of a second is cut from the expected value as well, or the comparison with the
    // stored outcome would fail.
    recent.finishedAt = QDateTime::fromSecsSinceEpoch(recent.finishedAt.toSecsSinceEpoch(), Qt::UTC);
    EXPECT_EQ(*kept, recent);
}

// A log file of the version before owners were kept: its outcomes gain the column, read as
// root's, and an owner recorded now reads back.
TEST(Logger, OutcomesOfAnOlderFileGainTheirOwner)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"parcelwick.sqlite"_s);
    {
        LogFile old(path);
        ASSERT_EQ(old.exec(TLogger::CreateTableStatement), QString());
        // This older table has no column for the owner; opening the file with a TLogger has to add
        // it without touching the row.
        ASSERT_EQ(old.exec(u"CREATE TABLE MESSAGE_OUTCOMES (MESSAGE_ID INTEGER PRIMARY KEY, STATE TEXT NOT NULL, "
                           "MSGTYPE INTEGER, RECIPIENT TEXT, SUBJECT TEXT, ATTEMPTS INTEGER, LAST_ERROR TEXT, "
                           "QUEUED_AT TEXT, LAST_ATTEMPT_AT TEXT, FINISHED_AT TEXT NOT NULL, LOG_ID INTEGER)"_s),
                  QString());
        ASSERT_EQ(old.exec(u"INSERT INTO MESSAGE_OUTCOMES (MESSAGE_ID, STATE, RECIPIENT, FINISHED_AT) "
                           "VALUES (3, 'delivered', 'ann@example.com', '2026-12-01T10:00:00Z')"_s),
                  QString());
    }
    for (int run = 0; run < 2; ++run) { // the second start finds the column there
        // Ends with each pass, so the second pass opens the file anew and must cope with a column
        // that already exists.
        TLogger logger(dir.path());
        const std::optional<MessageOutcome> old = logger.history().outcome(3);
        ASSERT_TRUE(old);
        EXPECT_EQ(old->recipient, u"ann@example.com"_s);
        // The row was written before the column existed, so its owner reads as 0.
        EXPECT_EQ(old->owner, 0u);
    }
    TLogger logger(dir.path());
    MessageOutcome outcome;
    outcome.messageId = 4;
    // A value other than 0 proves that the owner is stored and read back, not just defaulted.
    outcome.owner = 1000;
    outcome.finishedAt = QDateTime::currentDateTimeUtc();
    logger.history().recordOutcome(outcome);
    EXPECT_EQ(logger.history().outcome(4)->owner, 1000u);
}
