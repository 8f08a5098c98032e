// Measures the delivery log on the disk: the cost of one insert with a million rows in LOGS
// against an empty log, and the time until the first screen of the view is ready with a
// million rows against a thousand. Prints a markdown table on standard output.
#include "log/LogError.h"
#include "log/Logger.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace parcelwick::log;

using namespace Qt::StringLiterals;

namespace {
QTextStream out(stdout);
QTextStream err(stderr);
// Set by fill() from its own connection and read by run() for the heading, so a fill must come
// before the printing.
QString sqliteVersion;

struct Options {
    QString runFolder;
    int rows = 1000000;
    int smallRows = 1000;
    int inserts = 2000;
    int rounds = 5;
    int viewRounds = 30;
    int screenRows = 40;
};

// Sorts its own copy, so the caller's rounds keep their order. v must not be empty. An even count
// takes the mean of the two middle values: 1, 2, 3, 10 gives 2.5.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Fills LOGS through a connection of its own, in one transaction: a million single inserts
// would take as long as the measurement is meant to be short.
void fill(const QString &folder, int rows)
{
    {
        // fill() runs no table statement itself: opening and closing a logger first leaves the
        // LOGS table for the inserts below.
        TLogger create(folder);
    }
    const QString name = u"bench-fill"_s;
    {
        // The block ends before removeDatabase(), because Qt wants no QSqlDatabase or QSqlQuery of
        // a connection alive when it is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
        db.setDatabaseName(logFilePath(folder));
        if (!db.open() || !db.transaction())
            throw LogDatabaseError(db.lastError().text());
        QSqlQuery q(db);
        q.prepare(u"INSERT INTO LOGS (msgtype, status, text, data) VALUES (?, ?, ?, ?)"_s);
        for (int i = 0; i < rows; ++i) {
            // Odd rows are SMS and even rows e-mail, matching the text chosen below; every seventh
            // row, from row 0 on, gets status 1.
            q.addBindValue(i % 2);
            q.addBindValue(i % 7 == 0 ? 1 : 0);
            q.addBindValue(i % 2 ? u"Poprawnie wysłano SMS do: 48600%1"_s.arg(i, 6, 10, QChar(u'0'))
                                 : u"Poprawnie wysłano e-mail do: client%1@example.com"_s.arg(i));
            // Minutes and seconds come from the row number and repeat every 3600 rows: row 3725
            // gives 10:02:05.
            q.addBindValue(
                u"16.12.2026 10:%1:%2"_s.arg(i / 60 % 60, 2, 10, QChar(u'0')).arg(i % 60, 2, 10, QChar(u'0')));
            if (!q.exec())
                throw LogDatabaseError(q.lastError().text());
        }
        q.finish();
        // The version is only for the report, so a failed query is passed over instead of ending
        // the fill.
        if (q.exec(u"SELECT sqlite_version()"_s) && q.next())
            sqliteVersion = q.value(0).toString();
        // Releases the SELECT, so that no statement is still active when the transaction commits.
        q.finish();
        if (!db.commit())
            throw LogDatabaseError(db.lastError().text());
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// Mean microseconds of one insert through a logger that stays open, as the provider's does.
double insertRound(TLogger &logger, int count)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i)
        logger.InsertEmailLog(u"Poprawnie wysłano e-mail do: bench@example.com"_s, statOK);
    // Nanoseconds to microseconds, then per insert: 2000 inserts in 50 ms make 25 µs.
    return t.nsecsElapsed() / 1000.0 / count;
}

// Mean microseconds of one sender's attempt: open the file, run the table statement, insert
// one row, close.
double attemptRound(const QString &folder, int count)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i) {
        // The only reference to the logger lives in the loop body, so destroying it, and with it
        // the close, falls inside the measured time.
        SQLiteLoggerRef logger = std::make_shared<TLogger>(folder);
        logger->InsertSMSLog(u"Poprawnie wysłano SMS do: 48600100200"_s, statOK);
    }
    return t.nsecsElapsed() / 1000.0 / count;
}

// Milliseconds from opening the view until the rows of the first screen have been read.
double firstScreen(TLogger &logger, bool filtered, int screenRows)
{
    LogTableModel &view = *logger.DataSrc();
    // Closed before the clock starts, so each round pays for opening the view again and not for
    // dropping the rows of the last one.
    view.close();
    QElapsedTimer t;
    t.start();
    if (filtered)
        logger.FilterLOG(fltNone);
    else
        view.open();
    // Adding up the text lengths makes every cell of the screen really be read, and a sum of 0
    // shows that no text came back.
    qint64 sum = 0;
    for (int r = 0; r < std::min(screenRows, view.rowCount()); ++r)
        for (int c = 0; c < view.columnCount(); ++c)
            sum += view.index(r, c).data().toString().size();
    // Taken before the check, so only opening and reading count.
    const double ms = t.nsecsElapsed() / 1e6;
    if (sum == 0)
        throw LogDatabaseError(u"the view showed nothing"_s);
    return ms;
}

// The fixed English locale keeps the table the same on every machine: 1234.5 with one decimal
// prints as 1,234.5.
QString fmt(double v, int decimals)
{
    return QLocale(QLocale::English).toString(v, 'f', decimals);
}

// Prepares three logs in folders of their own, times inserts and then views, and prints the table
// last. The order matters for the row counts: the insert rounds add to the full log before its
// views are timed, with the defaults 5 x 2000 and 5 x 500, or 12,500 rows on top of the million.
// The small log gets no inserts after its fill.
int run(const Options &o)
{
    const QString empty = QDir(o.runFolder).filePath(u"empty"_s);
    const QString small = QDir(o.runFolder).filePath(u"small"_s);
    const QString full = QDir(o.runFolder).filePath(u"full"_s);
    for (const QString &f : {empty, small, full})
        QDir().mkpath(f);

    err << "filling " << o.rows << " rows..." << Qt::endl;
    QElapsedTimer fillTime;
    fillTime.start();
    fill(full, o.rows);
    const double fillSeconds = fillTime.elapsed() / 1000.0;
    fill(small, o.smallRows);
    {
        TLogger create(empty);
    }

    // Rounds alternate between the two files, so a change in the disk's speed hits both.
    err << "inserts..." << Qt::endl;
    std::vector<double> insertEmpty, insertFull, attemptEmpty, attemptFull;
    {
        // Both loggers stay open through all insert rounds, so insertRound() never pays for
        // opening a file. The block closes them before the view rounds open their own.
        TLogger emptyLog(empty), fullLog(full);
        for (int r = 0; r < o.rounds; ++r) {
            emptyLog.ClearLOG(); // empty again at the start of every round
            insertEmpty.push_back(insertRound(emptyLog, o.inserts));
            insertFull.push_back(insertRound(fullLog, o.inserts));
        }
        // The attempts open further loggers on the same two files while emptyLog and fullLog are
        // still open; emptyLog is used here just to clear its file between rounds.
        for (int r = 0; r < o.rounds; ++r) {
            emptyLog.ClearLOG();
            attemptEmpty.push_back(attemptRound(empty, o.inserts / 4));
            attemptFull.push_back(attemptRound(full, o.inserts / 4));
        }
    }

    err << "views..." << Qt::endl;
    std::vector<double> viewSmall, viewFull, filterSmall, filterFull;
    {
        TLogger smallLog(small), fullLog(full);
        for (int r = 0; r < o.viewRounds; ++r) {
            viewSmall.push_back(firstScreen(smallLog, false, o.screenRows));
            viewFull.push_back(firstScreen(fullLog, false, o.screenRows));
        }
        // The filtered rounds run apart from the initial view, on the same two loggers;
        // firstScreen() closes the view each time, so neither kind starts from the other's open
        // rows.
        for (int r = 0; r < o.viewRounds; ++r) {
            filterSmall.push_back(firstScreen(smallLog, true, o.screenRows));
            filterFull.push_back(firstScreen(fullLog, true, o.screenRows));
        }
    }

    // Compares the unrounded ratio but prints two decimals: 1.204 against 1.2 shows as 1.20 and
    // still reads as missed.
    const auto verdict = [](double ratio, double target) {
        return u"%1 (target <= %2, %3)"_s.arg(fmt(ratio, 2), fmt(target, 1), ratio <= target ? u"met"_s : u"missed"_s);
    };
    // Both ratios put the full log on top, so 1.0 means that the number of rows costs nothing.
    const double insertRatio = median(insertFull) / median(insertEmpty);
    const double viewRatio = median(viewFull) / median(viewSmall);
    const QString rows = QLocale(QLocale::English).toString(o.rows);
    const QString smallRows = QLocale(QLocale::English).toString(o.smallRows);
    out << "SQLite " << sqliteVersion << ", Qt " << qVersion() << "\n\n";
    out << "| measurement (medians of the rounds) | result |\n|---|---:|\n";
    // The size is read here, at the end, so it includes the rows that the insert rounds added.
    out << "| fill " << rows << " rows in one transaction | " << fmt(fillSeconds, 1) << " s, "
        << fmt(QFileInfo(logFilePath(full)).size() / 1048576.0, 0) << " MB |\n";
    out << "| insert, open logger, empty log | " << fmt(median(insertEmpty), 1) << " µs |\n";
    out << "| insert, open logger, " << rows << " rows | " << fmt(median(insertFull), 1) << " µs |\n";
    out << "| insert " << rows << " rows / empty | " << verdict(insertRatio, 1.2) << " |\n";
    out << "| sender's attempt (open, table statement, insert, close), empty log | " << fmt(median(attemptEmpty), 1)
        << " µs |\n";
    out << "| sender's attempt, " << rows << " rows | " << fmt(median(attemptFull), 1) << " µs |\n";
    out << "| first screen (" << o.screenRows << " rows), initial view, " << smallRows << " rows | "
        << fmt(median(viewSmall), 3) << " ms |\n";
    out << "| first screen, initial view, " << rows << " rows | " << fmt(median(viewFull), 3) << " ms |\n";
    out << "| first screen " << rows << " / " << smallRows << " rows | " << verdict(viewRatio, 2.0) << " |\n";
    out << "| first screen after \"all rows\" filter, " << smallRows << " / " << rows << " rows | "
        << fmt(median(filterSmall), 3) << " / " << fmt(median(filterFull), 3) << " ms |\n";
    out.flush();
    return 0;
}
} // namespace

// Exit codes: 0 when the table was printed, 1 when the log database failed, 2 for a bad command
// line. A missed target does not change the code.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Insert and view timings of the delivery log"_s);
    parser.addHelpOption();
    const QCommandLineOption runFolder(u"run-folder"_s, u"Folder on the disk for the log files (emptied)"_s, u"dir"_s);
    const QCommandLineOption rows(u"rows"_s, u"Rows of the large log (1000000)"_s, u"n"_s);
    const QCommandLineOption inserts(u"inserts"_s, u"Inserts per round (2000)"_s, u"n"_s);
    const QCommandLineOption rounds(u"rounds"_s, u"Insert rounds (5)"_s, u"n"_s);
    parser.addOptions({runFolder, rows, inserts, rounds});
    parser.process(app);
    Options o;
    o.runFolder = parser.value(runFolder);
    // QDir takes an empty path as the working directory, so the removal below must not be reached
    // without a folder.
    if (o.runFolder.isEmpty()) {
        err << "--run-folder is required" << Qt::endl;
        return 2;
    }
    bool ok = true;
    // An option that is not given keeps its default. ok stays false after the first bad value, and
    // zero counts as bad: without a round, median() would have no values.
    const auto number = [&](const QCommandLineOption &opt, int &field) {
        if (parser.isSet(opt)) {
            bool good = false;
            field = parser.value(opt).toInt(&good);
            ok = ok && good && field > 0;
        }
    };
    number(rows, o.rows);
    number(inserts, o.inserts);
    number(rounds, o.rounds);
    if (!ok) {
        err << "counts must be positive integers" << Qt::endl;
        return 2;
    }
    // Deletes everything under the folder, so it waits until all arguments have passed. Rows left
    // from an earlier run would add to the new fills and falsify the row counts.
    QDir(o.runFolder).removeRecursively();
    try {
        return run(o);
    } catch (const LogDatabaseError &e) {
        err << "log benchmark failed: " << e.text() << Qt::endl;
        return 1;
    }
}
