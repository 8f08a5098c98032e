/*
 * Runs readLog and the program's log command against SQLite files that the tests fill themselves,
 * through a raw connection or through TLogger. The tests first write rows, then read them back and
 * compare ids, fields and filters, with and without the table that ties rows to messages. The
 * later tests cover a missing file, a file that is no database, one without the log table, and a
 * reader working beside an open write transaction. Every file lives in a temporary folder of its
 * own test, so no state passes from one test to another.
 */
#include "cli/LogReader.h"
#include "cli/ExitCode.h"
#include "log/Logger.h"
#include "protocol/LogSchema.h"
#include "support/Files.h"
#include "support/ProgramRun.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

using namespace parcelwick::cli;
using namespace parcelwick::protocol;

using namespace Qt::StringLiterals;

namespace {
// A connection of the test's own to a log file, writing as the server does.
class LogWriter {
public:
    explicit LogWriter(const std::string &file)
    {
        sqlite3 *db = nullptr;
        // SQLite usually hands back a handle even when the open fails. It is kept in either case,
        // so that it gets closed and sqlite3_errmsg can still tell the reason.
        m_status = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        m_db.reset(db);
    }

    // Runs statements; false (and the reason in the test's output) when they fail.
    bool exec(const std::string &sql)
    {
        char *error = nullptr;
        // A failed open is caught here first: no statement is run, error stays null, and the
        // message below comes from the connection instead.
        if (m_status == SQLITE_OK && sqlite3_exec(m_db.get(), sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK)
            return true;
        ADD_FAILURE() << sql << ": " << (error ? error : sqlite3_errmsg(m_db.get()));
        // The error text was allocated by SQLite and must be released by it; freeing null does
        // nothing.
        sqlite3_free(error);
        return false;
    }

    // The statement's result code, without waiting for any lock.
    int tryExec(const std::string &sql)
    {
        // A timeout of 0 makes a lock held elsewhere come back at once as SQLITE_BUSY, so a test
        // can see the lock rather than wait it out. The setting stays on this connection
        // afterwards.
        sqlite3_busy_timeout(m_db.get(), 0);
        return sqlite3_exec(m_db.get(), sql.c_str(), nullptr, nullptr, nullptr);
    }

private:
    struct Closer {
        void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Closer> m_db;
    int m_status = SQLITE_ERROR;
};

// The tables as the server makes them; MESSAGE_LOG only from the version that links attempts
// to their messages.
const std::string LogsTable = LogSchema::Logs::Create;
// The semicolon ends this statement, because the tests join more SQL after it in a single exec
// call.
const std::string MessageLogTable = std::string(LogSchema::MessageLog::Create) + ";";

// Six rows: mail OK, SMS error (of message 41), mail error (of 42), SMS OK (of 41), mail OK,
// SMS error.
const std::string SixRows = "INSERT INTO LOGS (msgtype, status, text, data) VALUES "
                            "(0, 0, 'Mail to a@x.org sent', '16.12.2026 12:00:01'),"
                            "(1, 1, 'SMS to 600: busy', '16.12.2026 12:00:02'),"
                            "(0, 1, 'Mail to b@x.org: 550', '16.12.2026 12:00:03'),"
                            "(1, 0, 'SMS to 600 sent', '16.12.2026 12:00:04'),"
                            "(0, 0, 'Mail to c@x.org sent', '16.12.2026 12:00:05'),"
                            "(1, 1, 'SMS to 700: no credit', '16.12.2026 12:00:06');";
// Each link is a log row's id, the message's id and the time of the tie. Rows 1, 5 and 6 stay
// without one, so they must read back without a message.
const std::string Links = "INSERT INTO MESSAGE_LOG VALUES (2, 41, '2026-12-16T11:00:02Z'), "
                          "(3, 42, '2026-12-16T11:00:03Z'), (4, 41, '2026-12-16T11:00:04Z');";

// Reduces a read to its row ids in the order returned, so one comparison checks both the choice of
// rows and their order.
std::vector<std::int64_t> ids(const LogRead &read)
{
    std::vector<std::int64_t> result;
    for (const LogRecord &entry : read.entries)
        result.push_back(entry.id);
    return result;
}
} // namespace

TEST(cliLogReader, LatestRowsOldestFirstWithTheirMessagesAndFilters)
{
    QTemporaryDir dir;
    const std::string linked = dir.filePath(u"linked.sqlite"_s).toStdString();
    const std::string old = dir.filePath(u"old.sqlite"_s).toStdString();
    // The writer is a temporary that closes its connection at the end of the statement, so no
    // connection of the test is open when readLog runs.
    ASSERT_TRUE(LogWriter(linked).exec(LogsTable + MessageLogTable + SixRows + Links));
    ASSERT_TRUE(LogWriter(old).exec(LogsTable + SixRows));

    // The empty braces leave the filter at its defaults, which must let all six rows through.
    const LogRead all = readLog(linked, {});
    ASSERT_EQ(all.error, "");
    ASSERT_EQ(all.entries.size(), 6u);
    // Rows come oldest first, so index 1 is the row with id 2. LogRecord puts status before kind,
    // while the INSERT names msgtype first; both are 1 in this row.
    EXPECT_EQ(all.entries[1],
              (LogRecord{2, 41, 1, 1, "16.12.2026 12:00:02", "SMS to 600: busy", "2026-12-16T11:00:02Z"}));
    EXPECT_EQ(all.entries[0].messageId, std::nullopt);
    // Without MESSAGE_LOG the same row still reads, only with no message id and no time of the
    // tie.
    EXPECT_EQ(readLog(old, {}).entries[1], (LogRecord{2, {}, 1, 1, "16.12.2026 12:00:02", "SMS to 600: busy", {}}));

    using Kind = LogFilter::Kind;
    struct Case {
        const char *what;
        LogFilter filter;
        std::vector<std::int64_t> expected;
    };
    // The limit keeps the newest matches, yet they are returned in ascending order: a limit of 2
    // on rows 1 to 6 gives 5, 6 and not 6, 5. The SMS errors are rows 2 and 6, so a limit of 1
    // leaves 6.
    const Case cases[] = {
        {"all", {false, Kind::Any, 20}, {1, 2, 3, 4, 5, 6}}, {"the latest two", {false, Kind::Any, 2}, {5, 6}},
        {"errors", {true, Kind::Any, 20}, {2, 3, 6}},        {"mail", {false, Kind::Mail, 20}, {1, 3, 5}},
        {"the latest SMS error", {true, Kind::Sms, 1}, {6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The filters must pick the same rows whether or not the file has MESSAGE_LOG.
        for (const std::string &file : {linked, old}) {
            const LogRead read = readLog(file, c.filter);
            EXPECT_EQ(read.error, "");
            EXPECT_EQ(ids(read), c.expected);
        }
    }
}

// The server's logger and this reader agree on the file: what TLogger writes reads back whole,
// tied to its message, and the filters pick rows by the codes TLogger stored.
TEST(cliLogReader, ReadsWhatTheServersLoggerWrote)
{
    QTemporaryDir home;
    // One second of slack, since a stored time in whole seconds can lie before the moment it was
    // taken: a start at 12:00:05.7 and a row stamped 12:00:05 would otherwise fail the check
    // below.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    {
        // A logger made without a context ties its rows to no message. The block ends both loggers
        // before the file is read.
        TLogger untied(home.path());
        untied.InsertEmailLog(u"Poprawnie wysłano e-mail do: a@x.org"_s, statOK);
        TLogger tied(home.path(), LogContext(LogEcho(), 41));
        tied.InsertSMSLog(u"SMS to 600:\nbusy"_s, statERR);
        // The attempt names its own message, 42, which must win over the 41 of the logger's
        // context. The 0 is the mail kind, as the expected third row shows.
        tied.insertAttemptLog(42, 0, u"no channel"_s, statERR);
    }

    const LogRead read = readLog(logFilePath(home.path()).toStdString(), {});
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.entries.size(), 3u);
    struct Expected {
        std::optional<std::int64_t> messageId, status, kind;
        std::string text;
    };
    const Expected expected[] = {
        {{}, 0, 0, "Poprawnie wysłano e-mail do: a@x.org"},
        {41, 1, 1, "SMS to 600:\nbusy"},
        {42, 1, 0, "no channel"},
    };
    for (std::size_t i = 0; i < read.entries.size(); ++i) {
        SCOPED_TRACE(i);
        const LogRecord &entry = read.entries[i];
        // Ids count from 1 in the order written, across both loggers, because the file is new.
        EXPECT_EQ(entry.id, std::int64_t(i + 1));
        EXPECT_EQ(entry.messageId, expected[i].messageId);
        EXPECT_EQ(entry.status, expected[i].status);
        EXPECT_EQ(entry.kind, expected[i].kind);
        EXPECT_EQ(entry.text, expected[i].text);
        // The local date depends on the clock, so only its presence can be checked.
        EXPECT_FALSE(entry.date.empty());
        // Only a tied row has the time of its tie, in UTC.
        EXPECT_EQ(entry.at.has_value(), expected[i].messageId.has_value());
        if (entry.at) {
            EXPECT_GE(QDateTime::fromString(QString::fromStdString(*entry.at), Qt::ISODate), before) << *entry.at;
        }
    }

    using Kind = LogFilter::Kind;
    const std::string file = logFilePath(home.path()).toStdString();
    // Row 3 counts as mail by its stored kind alone; its text says nothing of mail.
    EXPECT_EQ(ids(readLog(file, {true, Kind::Any, 20})), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(ids(readLog(file, {false, Kind::Mail, 20})), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(ids(readLog(file, {false, Kind::Sms, 20})), (std::vector<std::int64_t>{2}));
}

TEST(cliLogReader, FaultsAreErrorsAndNothingIsCreated)
{
    QTemporaryDir dir;
    const std::string missing = dir.filePath(u"missing.sqlite"_s).toStdString();
    // Opening with SQLITE_OPEN_CREATE would leave a new file behind; the check on the path below
    // shows that reading does not.
    const LogRead none = readLog(missing, {});
    EXPECT_NE(none.error.find("there is no log file " + missing), std::string::npos) << none.error;
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(missing)));

    const QString notDatabase = dir.filePath(u"text.sqlite"_s);
    // The file exists but has no SQLite header, so the fault has to be reported as unreadable
    // content and not as a missing file.
    ASSERT_TRUE(writeFile(notDatabase, QByteArray(4096, 'x')));
    const LogRead garbage = readLog(notDatabase.toStdString(), {});
    EXPECT_NE(garbage.error.find("cannot read the log"), std::string::npos) << garbage.error;
    EXPECT_TRUE(garbage.entries.empty());

    // An empty database (a server that has not made its table yet) has no rows to show.
    const std::string empty = dir.filePath(u"empty.sqlite"_s).toStdString();
    // Creating some other table makes this a valid database file while LOGS stays absent.
    ASSERT_TRUE(LogWriter(empty).exec("CREATE TABLE OTHER (x);"));
    const LogRead nothing = readLog(empty, {});
    EXPECT_EQ(nothing.error, "");
    EXPECT_TRUE(nothing.entries.empty());
}

TEST(cliLogReader, ReadingNeitherWaitsForNorHoldsUpTheWriter)
{
    QTemporaryDir dir;
    const std::string file = dir.filePath(u"parcelwick.sqlite"_s).toStdString();
    LogWriter writer(file);
    ASSERT_TRUE(writer.exec(LogsTable + MessageLogTable + SixRows));

    // A write under way (not yet committed) does not keep the reader out, nor is it seen.
    ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE; INSERT INTO LOGS (msgtype, status, text, data) VALUES (0, 0, 'x', '');"));
    // Row 7 is still uncommitted, so the latest row to be seen is 6.
    EXPECT_EQ(ids(readLog(file, {false, LogFilter::Kind::Any, 1})), std::vector<std::int64_t>{6});
    // The reader let go of the file when it returned: committing needs every other lock gone.
    EXPECT_EQ(writer.tryExec("COMMIT"), SQLITE_OK);
    // After the commit the same call gives 7, so the earlier answer came from the open transaction
    // and not from the filter.
    EXPECT_EQ(ids(readLog(file, {false, LogFilter::Kind::Any, 1})), std::vector<std::int64_t>{7});
    // The second read must have let go of its lock as well, or this write would return
    // SQLITE_BUSY.
    EXPECT_EQ(writer.tryExec("INSERT INTO LOGS (msgtype, status, text, data) VALUES (1, 0, 'y', '')"), SQLITE_OK);
}

TEST(cliLogReader, TheLogCommandReadsTheDataFolder)
{
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points the program at the temporary folder; the rest of the environment is inherited.
    environment.insert(u"PARCELWICK_HOME"_s, home.path());
    const QStringList arguments{u"log"_s, u"--errors"_s, u"-n"_s, u"2"_s};

    const ProgramResult missing = runProgram(QStringLiteral(PARCELWICK_SEND_BIN), arguments, environment);
    // A missing log ends the command with Refused, and the next checks show the reason on stderr
    // and no file made.
    EXPECT_EQ(missing.exitCode, int(ExitCode::Refused));
    EXPECT_TRUE(missing.standardError.contains(u"there is no log file"_s)) << missing.standardError.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(home.path()).filePath(u"parcelwick.sqlite"_s)));

    // Row 6 gets a real line feed and escape character, to show that log text cannot break a line
    // or drive the terminal.
    ASSERT_TRUE(LogWriter(QDir(home.path()).filePath(u"parcelwick.sqlite"_s).toStdString())
                    .exec(LogsTable + MessageLogTable + SixRows + Links +
                          "UPDATE LOGS SET TEXT = 'SMS to 700:' || char(10) || char(27) || '[2J' WHERE id = 6;"));
    const ProgramResult shown = runProgram(QStringLiteral(PARCELWICK_SEND_BIN), arguments, environment);
    // Queued is also the exit code of a command that simply succeeded.
    EXPECT_EQ(shown.exitCode, int(ExitCode::Queued)) << shown.standardError.toStdString();
    // The errors are rows 2, 3 and 6, and "-n 2" keeps the last two. Row 6 has no link, so its
    // message column is "-", and its control characters appear as visible escapes.
    EXPECT_EQ(shown.standardOutput, u"3\t42\tERR\tmail\t16.12.2026 12:00:03\tMail to b@x.org: 550\n"
                                    "6\t-\tERR\tsms\t16.12.2026 12:00:06\tSMS to 700:\\n\\x1b[2J\n"_s);
}
