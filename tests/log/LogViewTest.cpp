/*
 * Runs the log table model against a real SQLite file in a temporary folder: which rows it shows,
 * how it pages, what it locks while half read and how it fails. Each test builds a TLogger on the
 * folder first, then adds rows through it or through LogFile, a separate connection to the same
 * file. The view belongs to the logger and is reached through DataSrc(); open() or FilterLOG loads
 * its first page, and fetchAll drains the rest before larger totals are compared.
 */
#include "log/LogError.h"
#include "log/Logger.h"

#include "support/LogFile.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parcelwick::log;

using namespace Qt::StringLiterals;

namespace {
// Scrolls to the end as a grid would, page by page.
void fetchAll(LogTableModel &view)
{
    // A failed fetch also turns canFetchMore() false, so the loop ends on an error too.
    while (view.canFetchMore())
        view.fetchMore();
}

QList<qint64> ids(const LogTableModel &view)
{
    // Reads only the rows fetched so far; call fetchAll first to compare a whole result.
    QList<qint64> out;
    for (int r = 0; r < view.rowCount(); ++r)
        out << view.index(r, LogColumns::Id).data().toLongLong();
    return out;
}

QSet<int> columnValues(const LogTableModel &view, int column)
{
    QSet<int> out;
    for (int r = 0; r < view.rowCount(); ++r)
        out << view.index(r, column).data().toInt();
    return out;
}

bool strictlyRising(const QList<qint64> &values)
{
    // Looks for a neighbour pair whose left value is not smaller, so duplicates fail as well: 1,
    // 2, 2 stops at the pair (2, 2). An empty or one-element list passes.
    return std::adjacent_find(values.begin(), values.end(), std::greater_equal<>()) == values.end();
}
} // namespace

class LogView : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Initialised from dir, so it must stay declared after it.
    const QString path = dir.filePath(u"parcelwick.sqlite"_s);
};

TEST_F(LogView, InitialStatementShowsTheLowestThousandAndAFilterReplacesItForGood)
{
    TLogger logger(dir.path());
    LogFile(path).fill(1500);
    LogTableModel &view = *logger.DataSrc();
    EXPECT_FALSE(view.isOpen());
    EXPECT_EQ(view.rowCount(), 0);

    view.open();
    EXPECT_EQ(view.rowCount(), LogTableModel::PageSize); // lazily: one page until the grid scrolls
    fetchAll(view);
    ASSERT_EQ(view.rowCount(), 1000);
    EXPECT_EQ(ids(view).first(), 1);
    EXPECT_EQ(ids(view).last(), 1000);
    EXPECT_TRUE(strictlyRising(ids(view)));
    EXPECT_EQ(view.headerData(LogColumns::Text, Qt::Horizontal).toString(), u"TEXT"_s);
    // Ids start at 1 but the filled texts count from 0: view row 4 has id 5 and the text of row4.
    EXPECT_EQ(view.index(4, LogColumns::Text).data().toString(), u"Poprawnie wysłano e-mail do: row4@example.com"_s);

    logger.FilterLOG(fltNone);
    fetchAll(view);
    EXPECT_EQ(view.rowCount(), 1500);
    view.close();
    EXPECT_EQ(view.rowCount(), 0);
    // Reopening runs the statement of the last filter, not the initial one, which would stop at
    // 1000 again.
    view.open();
    fetchAll(view);
    EXPECT_EQ(view.rowCount(), 1500);
    EXPECT_TRUE(strictlyRising(ids(view)));
}

TEST_F(LogView, FiltersSelectByChannelOrOutcome)
{
    TLogger logger(dir.path());
    LogFile(path).fill(1500); // row i: msgtype i % 2, failed when i % 3 == 0
    struct Case {
        TFilterKind kind;
        int rows;
        QSet<int> msgTypes;
        QSet<int> statuses;
    };
    // Of i = 0..1499 half are even, and 0, 3, ..., 1497 makes 500 failures. Those include both
    // parities, so fltErr must show both channels, while each channel filter must show both
    // outcomes.
    const Case cases[] = {
        {fltEmail, 750, {0}, {0, 1}},
        {fltSMS, 750, {1}, {0, 1}},
        {fltErr, 500, {0, 1}, {1}},
        {fltNone, 1500, {0, 1}, {0, 1}},
    };
    LogTableModel &view = *logger.DataSrc();
    for (const Case &c : cases) {
        // No open() comes before this: the filter opens a closed view and replaces the rows of an
        // open one.
        logger.FilterLOG(c.kind);
        EXPECT_TRUE(view.isOpen());
        fetchAll(view);
        EXPECT_EQ(view.rowCount(), c.rows) << c.kind;
        EXPECT_EQ(columnValues(view, LogColumns::MsgType), c.msgTypes) << c.kind;
        EXPECT_EQ(columnValues(view, LogColumns::Status), c.statuses) << c.kind;
        EXPECT_TRUE(strictlyRising(ids(view))) << c.kind;
    }

    // A kind outside the four leaves the view, and the statement it reopens with, as they were.
    logger.FilterLOG(fltErr);
    fetchAll(view);
    logger.FilterLOG(static_cast<TFilterKind>(4));
    logger.FilterLOG(static_cast<TFilterKind>(-1));
    EXPECT_TRUE(view.isOpen());
    EXPECT_EQ(view.rowCount(), 500);
    // The reopened view must give 500 again; 1500 would mean an unknown kind had replaced the
    // stored statement.
    view.close();
    view.open();
    fetchAll(view);
    EXPECT_EQ(view.rowCount(), 500);
}

TEST_F(LogView, ClearEmptiesTheViewAndNumberingStartsAgain)
{
    TLogger logger(dir.path());
    for (int i = 0; i < 3; ++i)
        logger.InsertEmailLog(u"before"_s, statOK);
    logger.FilterLOG(fltNone);
    ASSERT_EQ(logger.DataSrc()->rowCount(), 3);

    logger.ClearLOG();
    EXPECT_TRUE(logger.DataSrc()->isOpen());
    EXPECT_EQ(logger.DataSrc()->rowCount(), 0);
    logger.InsertSMSLog(u"after"_s, statERR);
    logger.DataSrc()->refresh();
    // Had the three earlier rows stayed, or had the table used AUTOINCREMENT, this id would be 4.
    EXPECT_EQ(ids(*logger.DataSrc()), QList<qint64>{1});

    // With the view closed the rows still go and the view stays closed.
    logger.DataSrc()->close();
    logger.ClearLOG();
    EXPECT_FALSE(logger.DataSrc()->isOpen());
    EXPECT_EQ(LogFile(path).value(u"SELECT count(*) FROM LOGS"_s).toInt(), 0);
}

TEST_F(LogView, AViewScrolledHalfwayLetsOtherConnectionsWriteAtOnce)
{
    TLogger viewer(dir.path());
    LogFile(path).fill(1000);
    viewer.FilterLOG(fltNone);
    LogTableModel &view = *viewer.DataSrc();
    view.fetchMore();
    ASSERT_EQ(view.rowCount(), 2 * LogTableModel::PageSize);
    ASSERT_TRUE(view.canFetchMore());

    // A connection that does not wait at all: any read lock left behind would fail it.
    LogFile impatient(path, 0);
    {
        // The probe does see a read lock: a SELECT left half-read on a third connection.
        LogFile reader(path);
        // An unfinished SELECT holds SQLite's shared lock, which blocks the commit of another
        // connection. The enclosing block ends both query and connection before the insert is
        // tried again.
        QSqlQuery halfRead(reader.database());
        ASSERT_TRUE(halfRead.exec(u"SELECT id FROM LOGS"_s) && halfRead.next());
        EXPECT_FALSE(
            impatient.exec(u"INSERT INTO LOGS (msgtype, status, text, data) VALUES (0, 0, 'x', 'y')"_s).isEmpty());
    }
    // exec returns the error text, so an empty string means the row was written.
    EXPECT_EQ(impatient.exec(u"INSERT INTO LOGS (msgtype, status, text, data) VALUES (0, 0, 'x', 'y')"_s), QString());

    TLogger sender(dir.path());
    sender.InsertSMSLog(u"Poprawnie wysłano SMS do: 600100200"_s, statOK);

    fetchAll(view);
    // 1000 filled rows, one from the impatient connection and one from the sender; the blocked
    // insert added none. Rows appended during scrolling are thus reached by later pages.
    EXPECT_EQ(view.rowCount(), 1002);
    EXPECT_TRUE(strictlyRising(ids(view)));
    EXPECT_EQ(view.index(1001, LogColumns::Text).data().toString(), u"Poprawnie wysłano SMS do: 600100200"_s);
}

TEST_F(LogView, FailuresReachTheCallerAndScrollingReportsThem)
{
    TLogger logger(dir.path());
    LogFile(path).fill(500);
    logger.FilterLOG(fltNone);
    LogTableModel &view = *logger.DataSrc();
    ASSERT_TRUE(view.canFetchMore());
    QSignalSpy failed(&view, &LogTableModel::fetchFailed);

    ASSERT_EQ(LogFile(path).exec(u"DROP TABLE LOGS"_s), QString());
    view.fetchMore(); // called by a grid, where no exception may pass
    ASSERT_EQ(failed.count(), 1);
    EXPECT_TRUE(failed[0][0].toString().contains(path));
    // The view stops offering pages after a failure, otherwise a grid would ask again and again.
    EXPECT_FALSE(view.canFetchMore());
    EXPECT_EQ(view.rowCount(), LogTableModel::PageSize);

    // Unlike fetchMore, calls made by the program itself throw, and the rows already shown survive
    // the failed query.
    EXPECT_THROW(view.refresh(), LogDatabaseError);
    EXPECT_EQ(view.rowCount(), LogTableModel::PageSize); // left as it was
    EXPECT_THROW(logger.InsertEmailLog(u"lost"_s, statERR), LogDatabaseError);
    EXPECT_THROW(logger.ClearLOG(), LogDatabaseError);
    EXPECT_THROW(logger.FilterLOG(fltErr), LogDatabaseError);
}
