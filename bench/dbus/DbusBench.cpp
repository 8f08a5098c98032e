/*
 * Runs the whole benchmark and prints its report. Bench::run() starts a private bus and the
 * server, drives the client pool through the phases, stops and restarts the server, and finally
 * counts the rows on disk. Each step leaves its figures in members that print() reads at the end.
 * m_acknowledged ties the steps together: every successful PutMail is added to it, and the final
 * count on disk must equal it. The phases must keep their order, since each one starts from the
 * queue the previous one left.
 */
#include "dbus/DbusBench.h"

#include "core/BusNames.h"
#include "dbus/BenchError.h"
#include "dbus/BusDaemon.h"
#include "dbus/MachineInfo.h"
#include "dbus/ProcessTiming.h"
#include "dbus/Sampling.h"
#include "dbus/ServerProcess.h"
#include "dbus/WorkerPool.h"
#include "queue/QueueError.h"
#include "queue/QueueStore.h"
#include "queue/QueueTable.h"

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>
#include <sys/stat.h>

using namespace parcelwick::core;
using namespace parcelwick::queue;

using namespace Qt::StringLiterals;

namespace {
void progress(const QString &text)
{
    // The clock starts with the first message, so the times count from there. Progress goes to
    // standard error, which leaves standard output to the report alone.
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    std::fprintf(stderr, "[bench %6.1f s] %s\n", double(clock.elapsed()) / 1000.0, qPrintable(text));
    std::fflush(stderr);
}

QString grouped(double value, int decimals = 0)
{
    // A fixed locale keeps the report the same on every machine: 100000 is printed as 100,000
    // whatever the user's language.
    return QLocale(QLocale::English).toString(value, 'f', decimals);
}
QString megabytes(qint64 bytes)
{
    // Decimal megabytes: 102,400,000 bytes is printed as 102.4 MB.
    return grouped(double(bytes) / 1e6, 1) + u" MB"_s;
}

// Counts how often the snapshot file is replaced, i.e. how often the server folded its
// journal into PWTable.dat while a measurement ran.
class SnapshotWatch {
public:
    // Remembers the inode of the file as it is now, so only later replacements count. A file
    // replaced by renaming a new one over it gets another inode, which poll() notices;
    // replacements that fall between two polls count as one, so poll() has to run often during a
    // measurement.
    explicit SnapshotWatch(const QString &path)
        : m_path(QFile::encodeName(path))
    {
        m_inode = inode();
    }
    void poll()
    {
        const ino_t now = inode();
        if (now != m_inode) {
            m_inode = now;
            ++m_changes;
        }
    }
    int changes() const { return m_changes; }

private:
    ino_t inode() const
    {
        struct stat st = {};
        // A file that does not exist gives 0, so its first appearance counts as a change too.
        return ::stat(m_path.constData(), &st) == 0 ? st.st_ino : 0;
    }
    QByteArray m_path;
    ino_t m_inode = 0;
    int m_changes = 0;
};

// Ping and PutMail at one number of clients, alternating, while the queue grows.
struct Phase {
    QString name;
    int clients = 1;
    RateSeries ping;
    RateSeries put;
    // Both row counts are values of m_acknowledged, that is calls answered with success, not
    // counts read from the disk.
    qint64 rowsBefore = 0;
    qint64 rowsAfter = 0;
    int folds = 0;
};

class Bench {
public:
    explicit Bench(const BenchOptions &options)
        : m_options(options)
        , m_home(QDir(options.runFolder).filePath(u"home"_s))
        , m_log(QDir(options.runFolder).filePath(u"server.log"_s))
    {
    }

    int run();

private:
    void probeDisk(int durationMs);
    void measure(Phase &phase);
    void fill();
    void timeProcesses(const QString &busAddress);
    qint64 countRowsOnDisk() const;
    void check(const RateSeries &series, const QString &what) const;
    void print(QTextStream &out) const;

    // A reference, so the caller's options must outlive this object.
    const BenchOptions &m_options;
    const QString m_home;
    const QString m_log;
    MachineInfo m_machine;
    // The pool and the watch are locals of run(). These pointers are set only while the first
    // server runs, and measure() and fill() must not be called outside that time.
    WorkerPool *m_pool = nullptr;
    SnapshotWatch *m_watch = nullptr;

    std::vector<qint64> m_fdatasyncNs; // sampled before the server starts and between measurements
    double m_emptyStartSeconds = 0;
    qint64 m_acknowledged = 0; // PutMail calls answered with a success: rows the server must hold
    Phase m_empty;
    Phase m_full;
    Phase m_many;
    RateSeries m_fill;
    // One process per message: parcelwick-send, dbus-send with the same call, nullmailer-inject.
    ProcessRuns m_sendRuns;
    ProcessRuns m_dbusSendRuns;
    ProcessRuns m_nullmailerRuns;
    QString m_nullmailer; // empty when not installed
    qint64 m_rowsAtStop = 0;
    double m_fillSeconds = 0;
    int m_fillFolds = 0;
    MemoryUse m_memoryIdle;
    MemoryUse m_memoryAtTarget;
    MemoryUse m_memoryEnd;
    StopResult m_stop;
    double m_restartSeconds = 0;
    MemoryUse m_memoryAfterLoad;
    StopResult m_restartStop;
    // Stays -1 until the rows are counted, which cannot be mistaken for an empty queue.
    qint64 m_rowsOnDisk = -1;
};

void Bench::check(const RateSeries &series, const QString &what) const
{
    // A single failed call ends the benchmark, because a rate that includes failures says nothing
    // about durable mails.
    if (series.errors > 0)
        throw BenchError(
            u"%1: %2 calls failed, the first with %3"_s.arg(what).arg(series.errors).arg(series.firstError));
}

void Bench::probeDisk(int durationMs)
{
    // About the size of one journal record: the body and a few short fields.
    const std::vector<qint64> samples = probeFdatasync(m_options.runFolder, m_options.bodyBytes + 80, durationMs);
    // Samples from all probes are pooled, so the percentiles in the report cover the disk over the
    // whole run and not just one moment.
    m_fdatasyncNs.insert(m_fdatasyncNs.end(), samples.begin(), samples.end());
}

void Bench::measure(Phase &phase)
{
    progress(u"%1: %2 x (Ping, PutMail) of %3 ms, %4 client(s), queue at %5 rows"_s.arg(phase.name)
                 .arg(m_options.rounds)
                 .arg(m_options.measureMs)
                 .arg(phase.clients)
                 .arg(m_acknowledged));
    phase.rowsBefore = m_acknowledged;
    const int foldsBefore = m_watch->changes();
    const auto poll = [this] { m_watch->poll(); };
    const QByteArray duration = QByteArray::number(m_options.measureMs);
    // Ping and PutMail take turns, so a change in the machine's load affects both sides of their
    // ratio. The disk is probed between the measurements, when this program has no calls running
    // that would compete for it.
    for (int round = 0; round < m_options.rounds; ++round) {
        probeDisk(300);
        phase.ping.add(m_pool->runOn(phase.clients, "ping " + duration, poll));
        // phase.put adds up over the rounds, so only the growth may be added to m_acknowledged. If
        // the first round brings 4,000 calls and the second raises the total to 9,000, the second
        // adds 5,000.
        const qint64 callsBefore = phase.put.calls;
        phase.put.add(m_pool->runOn(phase.clients, "put " + duration, poll));
        m_acknowledged += phase.put.calls - callsBefore;
    }
    check(phase.ping, phase.name + u" Ping"_s);
    check(phase.put, phase.name + u" PutMail"_s);
    phase.rowsAfter = m_acknowledged;
    // The watch counts through the whole life of the first server; the difference is this phase's
    // share.
    phase.folds = m_watch->changes() - foldsBefore;
    progress(u"  Ping %1/s, PutMail %2/s"_s.arg(grouped(phase.ping.mean()), grouped(phase.put.mean())));
}

void Bench::fill()
{
    // The earlier phases already put rows in the queue, so only the rest is sent. If they reached
    // the target by themselves, m_fill stays empty and print() leaves out the lines about filling.
    const qint64 missing = m_options.rows - m_acknowledged;
    if (missing <= 0)
        return;
    progress(u"filling the queue from %1 to %2 rows"_s.arg(m_acknowledged).arg(m_options.rows));
    QList<QByteArray> commands;
    const int clients = m_pool->size();
    for (int i = 0; i < clients; ++i) {
        // The remainder goes to the first clients, one row each. For 10 missing rows and 8
        // clients, two clients send 2 and six send 1. With fewer rows than clients some get a
        // share of 0, which a client answers without sending anything.
        const qint64 share = missing / clients + (i < missing % clients ? 1 : 0);
        commands << "fill " + QByteArray::number(share) + ' ' + QByteArray::number(m_options.fillWindow);
    }
    const int foldsBefore = m_watch->changes();
    QElapsedTimer clock;
    clock.start();
    m_fill.add(m_pool->run(commands, [this] { m_watch->poll(); }));
    // Wall-clock time for all clients together, which gives the overall filling rate in the
    // report.
    m_fillSeconds = double(clock.nsecsElapsed()) / 1e9;
    m_fillFolds = m_watch->changes() - foldsBefore;
    m_acknowledged += m_fill.calls;
    check(m_fill, u"filling the queue"_s);
}

// Measures what one mail costs when a new process is started for it, connection to the bus
// included. It runs while the server is still up, and its mails count as queued rows like those of
// the pool.
void Bench::timeProcesses(const QString &busAddress)
{
    const QByteArray body(m_options.bodyBytes, 'x');
    // Plain ASCII, so the text has bodyBytes characters as well as bytes, and countRowsOnDisk()
    // finds the same size as for the clients' mails.
    const QString text = QString::fromLatin1(body);
    const QString recipient = u"bench@example.invalid"_s;
    const QString dbusSend = QStandardPaths::findExecutable(u"dbus-send"_s);
    m_nullmailer = QStandardPaths::findExecutable(u"nullmailer-inject"_s);
    if (dbusSend.isEmpty())
        throw BenchError(u"dbus-send is not installed (package dbus-bin)"_s);
    // nullmailer-inject reads a whole message; the example.invalid address can never be delivered.
    const QString message = QDir(m_options.runFolder).filePath(u"message.eml"_s);
    QFile file(message);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write("From: bench@example.invalid\nTo: " + recipient.toLatin1() + "\nSubject: Bench\n\n" + body) < 0)
        throw BenchError(u"Cannot write %1"_s.arg(message));
    file.close();

    // Points both tools at the private bus. Without it they would look for the developer's own
    // session bus.
    const QStringList bus{u"DBUS_SESSION_BUS_ADDRESS="_s + busAddress};
    const QStringList send{m_options.sendTool, u"mail"_s, recipient, u"Bench"_s, text};
    // --print-reply makes dbus-send wait for the answer. Without it the program would end as soon
    // as the call is sent, and its time would not include the durable write.
    const QStringList peer{dbusSend,
                           u"--session"_s,
                           u"--print-reply"_s,
                           u"--type=method_call"_s,
                           u"--dest="_s + Automation::ServiceName,
                           Automation::ObjectPath,
                           Automation::InterfaceName + u".PutMail"_s,
                           u"string:"_s + recipient,
                           u"string:Bench"_s,
                           u"string:"_s + text};
    progress(u"whole processes: %1 x %2 runs each of parcelwick-send, dbus-send%3"_s.arg(m_options.rounds)
                 .arg(m_options.processRuns)
                 .arg(m_nullmailer.isEmpty() ? u" (nullmailer-inject is not installed)"_s : u", nullmailer-inject"_s));
    // The programs take turns within each round for the same reason as Ping and PutMail do in
    // measure().
    for (int round = 0; round < m_options.rounds; ++round) {
        m_sendRuns.add(runProcesses(send, bus, {}, m_options.processRuns));
        m_dbusSendRuns.add(runProcesses(peer, bus, {}, m_options.processRuns));
        if (!m_nullmailer.isEmpty())
            m_nullmailerRuns.add(runProcesses({m_nullmailer, recipient}, {}, message, m_options.processRuns));
    }
    // Both put rows in the server's queue, which must hold them at the end like the others.
    m_acknowledged += (m_sendRuns.runs - m_sendRuns.failures) + (m_dbusSendRuns.runs - m_dbusSendRuns.failures);
    // Failures of nullmailer-inject do not end the run, since they do not touch the server's
    // queue; the report shows their number instead.
    if (m_sendRuns.failures > 0 || m_dbusSendRuns.failures > 0)
        throw BenchError(u"parcelwick-send failed %1 times (%2), dbus-send %3 times (%4)"_s.arg(m_sendRuns.failures)
                             .arg(m_sendRuns.firstFailure)
                             .arg(m_dbusSendRuns.failures)
                             .arg(m_dbusSendRuns.firstFailure));
    progress(u"  parcelwick-send %1/s, dbus-send %2/s, nullmailer-inject %3"_s.arg(
        grouped(m_sendRuns.rate()), grouped(m_dbusSendRuns.rate()),
        m_nullmailer.isEmpty() ? u"-"_s : grouped(m_nullmailerRuns.rate()) + u"/s"_s));
    if (!m_nullmailer.isEmpty())
        progress(u"  %1 messages to %2 are left in nullmailer's queue"_s
                     .arg(m_nullmailerRuns.runs - m_nullmailerRuns.failures)
                     .arg(recipient));
}

qint64 Bench::countRowsOnDisk() const
{
    // Read with the server's own code, as the next start would.
    QueueStore store(m_home);
    QueueTable table;
    // main() catches only BenchError, so a queue file that cannot be read is turned into one here.
    try {
        store.load(table);
    } catch (const QueueFileError &e) {
        throw BenchError(e.text());
    }
    for (const QueueRow &row : table.rows()) {
        // Every mail of this run has a body of exactly bodyBytes ASCII characters, so another size
        // means that a row was not stored as it was sent. This catches damage that the row count
        // alone would miss.
        if (row.tresc.size() != m_options.bodyBytes)
            throw BenchError(u"Row %1 on disk has a body of %2 bytes"_s.arg(row.id).arg(row.tresc.size()));
    }
    return table.rowCount();
}

int Bench::run()
{
    // Rows left from an earlier run would spoil both the phase on an empty queue and the
    // comparison with m_acknowledged at the end.
    if (QFileInfo::exists(m_home))
        throw BenchError(u"The data folder %1 exists already; give a fresh run folder"_s.arg(m_home));
    if (!QDir().mkpath(m_home))
        throw BenchError(u"Cannot create %1"_s.arg(m_home));
    m_machine = MachineInfo::describe(m_home);
    // Checked before any process is started, since every durable figure depends on a flush that
    // really reaches a disk.
    if (m_machine.inMemoryFileSystem)
        throw BenchError(u"%1 is on %2, which keeps files in memory: fdatasync would cost nothing there. "
                         "Use a folder on the disk."_s.arg(m_home, m_machine.fileSystem));
    probeDisk(1000);
    progress(u"fdatasync of a %1-byte append in %2 (%3): median %4 us"_s.arg(m_options.bodyBytes + 80)
                 .arg(m_options.runFolder, m_machine.fileSystem, grouped(quantileUs(m_fdatasyncNs, 0.5))));

    // The order of these three declarations matters. Locals are destroyed in reverse, so control
    // goes first, then the guard closes the named connection, and only then does the daemon stop.
    BusDaemon bus;
    const QString address = bus.start();
    // Closed on every way out: libdbus aborts the program when a connection is dropped unclosed.
    const auto closeControl = qScopeGuard([] { QDBusConnection::disconnectFromBus(u"bench-control"_s); });
    QDBusConnection control = QDBusConnection::connectToBus(address, u"bench-control"_s);
    if (!control.isConnected())
        throw BenchError(u"Cannot connect to the private bus %1"_s.arg(address));

    qint64 rowsAtStop = 0;
    {
        // This block bounds the life of the first server, its clients and the watch. The second
        // server uses the same data folder, so it may start only after the first has stopped.
        ServerProcess server(m_options.server, m_home, address, m_log);
        m_emptyStartSeconds = server.start(control);
        m_memoryIdle = server.memory();
        progress(
            u"parcelwick (pid %1) owns the name after %2 s"_s.arg(server.pid()).arg(m_emptyStartSeconds, 0, 'f', 3));

        // The pool starts this same program again as its clients; these are the options main()
        // reads in that case.
        WorkerPool pool(m_options.self, {u"--bus"_s, address, u"--body-bytes"_s, QString::number(m_options.bodyBytes)});
        pool.start(m_options.clients);
        m_pool = &pool;
        SnapshotWatch watch(QDir(m_home).filePath(QLatin1StringView(QueueStore::SnapshotName)));
        m_watch = &watch;

        // Warm-up: connections, the server's first-call bookkeeping for each client, page faults.
        pool.runOn(m_options.clients, "ping 300");
        // A series of its own keeps the slow first calls out of the reported figures. Their rows
        // are in the queue all the same, so they are added to m_acknowledged, and the phase named
        // "empty queue" begins with these few rows instead of none.
        RateSeries warmUp;
        warmUp.add(pool.runOn(m_options.clients, "put 200"));
        check(warmUp, u"warm-up"_s);
        m_acknowledged += warmUp.calls;

        m_empty.name = u"empty queue"_s;
        m_empty.clients = 1;
        measure(m_empty);

        fill();
        // Taken straight after filling, because the next phases add more rows and the report
        // compares this peak with the payload of the target number of rows.
        m_memoryAtTarget = server.memory();
        progress(u"%1 rows queued; server VmHWM %2, VmRSS %3"_s.arg(m_acknowledged)
                     .arg(megabytes(m_memoryAtTarget.peak), megabytes(m_memoryAtTarget.resident)));

        m_full.name = u"full queue"_s;
        m_full.clients = 1;
        measure(m_full);

        m_many.name = u"%1 clients"_s.arg(m_options.clients);
        m_many.clients = m_options.clients;
        measure(m_many);

        timeProcesses(address);

        m_memoryEnd = server.memory();
        // The clients end before the server does, so none of them is left calling a service that
        // is going away. The pointers are cleared because the objects behind them disappear with
        // this block.
        pool.quit();
        m_pool = nullptr;
        m_watch = nullptr;

        rowsAtStop = m_acknowledged;
        m_rowsAtStop = rowsAtStop;
        progress(u"SIGTERM with %1 rows queued"_s.arg(rowsAtStop));
        m_stop = server.stop();
    }
    {
        // The same data folder again, now with all the rows in it, so the time until the name is
        // owned can be compared with that of the start on an empty folder.
        ServerProcess server(m_options.server, m_home, address, m_log);
        m_restartSeconds = server.start(control);
        m_memoryAfterLoad = server.memory();
        progress(u"restarted: owns the name after %1 s"_s.arg(m_restartSeconds, 0, 'f', 3));
        m_restartStop = server.stop();
    }
    // Read only now that the second server has stopped too, so nothing writes to the files and the
    // count covers what survived both a stop and a restart.
    m_rowsOnDisk = countRowsOnDisk();
    progress(u"%1 rows on disk, %2 acknowledged"_s.arg(m_rowsOnDisk).arg(rowsAtStop));

    QTextStream out(stdout);
    print(out);
    // The exit code tells whether both servers ended properly and no row went missing. A missed
    // performance target shows up in the table but does not change it.
    const bool clean = m_stop.exitedNormally && m_stop.exitCode == 0 && m_restartStop.exitedNormally &&
                       m_restartStop.exitCode == 0 && m_rowsOnDisk == rowsAtStop;
    return clean ? 0 : 1;
}

void Bench::print(QTextStream &out) const
{
    const auto rate = [](const RateSeries &s) {
        return u"%1 /s (%2 – %3)"_s.arg(grouped(s.mean()), grouped(s.min()), grouped(s.max()));
    };
    const auto verdict = [](bool met) { return met ? u"met"_s : u"**missed**"_s; };
    const auto ratioRow = [&](const QString &what, double ratio, double target, bool atLeast) {
        // The verdict uses the unrounded ratio: for a target of at least 0.6, a ratio of 0.596 is
        // printed as 0.60 and still counts as missed.
        return u"| %1 | %2 | %3 %4 | %5 |\n"_s.arg(what, grouped(ratio, 2), atLeast ? u"≥"_s : u"≤"_s,
                                                   grouped(target, 1),
                                                   verdict(atLeast ? ratio >= target : ratio <= target));
    };
    const auto rows = [](const Phase &p) {
        return u"%1 → %2 rows"_s.arg(grouped(double(p.rowsBefore)), grouped(double(p.rowsAfter)));
    };
    // Counts the bodies alone, without recipients and subjects: 100,000 rows of 1,024 bytes make
    // 102.4 MB, so the limit of 3.0 further down allows a peak of 307.2 MB.
    const qint64 payload = m_options.rows * m_options.bodyBytes;
    const double oneRatio = m_empty.put.mean() / m_empty.ping.mean();
    const double manyRatio = m_many.put.mean() / m_many.ping.mean();
    // Compares PutMail with PutMail, one client both times, so what remains is the influence of
    // the queue's length.
    const double fullRatio = m_full.put.mean() / m_empty.put.mean();
    const double memoryRatio = double(m_memoryAtTarget.peak) / double(payload);
    const QString body = grouped(m_options.bodyBytes) + u" B"_s;

    out << "### D-Bus round trips and the durable queue\n\n";
    out << "Machine: " << m_machine.cores << " cores, " << m_machine.cpuModel << ", " << m_machine.kernel
        << "; data folder on " << m_machine.fileSystem << " (fdatasync of a " << grouped(m_options.bodyBytes + 80)
        << " B append, sampled between measurements: p50 " << grouped(quantileUs(m_fdatasyncNs, 0.5)) << " µs, p90 "
        << grouped(quantileUs(m_fdatasyncNs, 0.9)) << " µs, mean " << grouped(meanUs(m_fdatasyncNs)) << " µs); Qt "
        << m_machine.qtVersion << ", " << m_machine.busDaemonVersion << ".\n";
    out << "Each rate is the mean of " << m_options.rounds << " measurements of "
        << grouped(m_options.measureMs / 1000.0, 1)
        << " s (lowest – highest in brackets), Ping and PutMail alternating; every call waits for its reply; "
        << "each client is a process with its own bus connection; PutMail bodies are " << body << ".\n\n";

    // What the disk and the bus allow: a durable call costs at least one round trip and one flush.
    const double syncUs = quantileUs(m_fdatasyncNs, 0.5);
    const double pingUs = m_empty.ping.latencyUs(0.5);
    const double putUs = m_empty.put.latencyUs(0.5);
    // Medians in microseconds turned into calls per second: a Ping of 100 µs and a flush of 300 µs
    // allow 1e6 / 400 = 2,500 calls a second for one client.
    const double oneBound = 1e6 / (pingUs + syncUs);
    // The same for all clients side by side, each paying for its own flush. With 8 clients, a Ping
    // of 200 µs and a flush of 300 µs this gives 8 × 1e6 / 500 = 16,000 a second. Calls that share
    // a flush can go beyond it.
    const double manyBound = m_options.clients * 1e6 / (m_many.ping.latencyUs(0.5) + syncUs);
    // Gives the bound as a ratio to Ping, so it can be set against the measured ratio. With a
    // bound of 2,500, Ping at 10,000 and PutMail at 2,000 a second it reads "bound 0.25 (2,500
    // /s); PutMail at 80 % of it".
    const auto boundNote = [&](double bound, const RateSeries &ping, const RateSeries &put) {
        return u"bound %1 (%2 /s); PutMail at %3 % of it"_s.arg(grouped(bound / ping.mean(), 2), grouped(bound),
                                                                grouped(100.0 * put.mean() / bound));
    };

    out << "| Measurement | Result | Target | |\n|---|---:|---:|---|\n";
    out << "| Peer.Ping, 1 client | " << rate(m_empty.ping) << " | | |\n";
    out << "| PutMail, 1 client, " << rows(m_empty) << " | " << rate(m_empty.put) << " | | |\n";
    out << "| PutMail / Ping, 1 client | " << grouped(oneRatio, 2) << " | "
        << boundNote(oneBound, m_empty.ping, m_empty.put) << " | |\n";
    // What remains after the bus and the disk are taken off is the server's own share. A PutMail
    // of 450 µs with a Ping of 100 µs and a flush of 300 µs leaves 50 µs, which meets the target
    // of 80.
    out << "| PutMail p50 − (Ping p50 + fdatasync p50), 1 client | " << grouped(putUs - pingUs - syncUs) << " µs ("
        << grouped(putUs) << " − (" << grouped(pingUs) << " + " << grouped(syncUs) << ")) | ≤ 80 µs | "
        << verdict(putUs - pingUs - syncUs <= 80) << " |\n";
    out << "| Peer.Ping, " << m_options.clients << " clients | " << rate(m_many.ping) << " | | |\n";
    out << "| PutMail, " << m_options.clients << " clients, " << rows(m_many) << " | " << rate(m_many.put)
        << " | | |\n";
    out << ratioRow(u"PutMail / Ping, %1 clients"_s.arg(m_options.clients), manyRatio, 0.6, true);
    out << "| (the same, against what %1 clients' Ping p50 and one flush each allow) | | %2 | |\n"_L1.arg(
        QString::number(m_options.clients), boundNote(manyBound, m_many.ping, m_many.put));
    out << "| Peer.Ping, 1 client, queue full | " << rate(m_full.ping) << " | | |\n";
    out << "| PutMail, 1 client, " << rows(m_full) << " | " << rate(m_full.put) << " | | |\n";
    out << ratioRow(u"PutMail at %1 rows / PutMail on an empty queue"_s.arg(grouped(double(m_options.rows))), fullRatio,
                    0.9, true);
    out << "| Peak resident memory (VmHWM) with " << grouped(double(m_options.rows)) << " rows queued | "
        << megabytes(m_memoryAtTarget.peak) << " (payload " << megabytes(payload) << ") | | |\n";
    out << ratioRow(u"VmHWM / payload"_s, memoryRatio, 3.0, false);
    out << "\n";

    out << "| Calls | p50 | p99 | max | snapshot rewrites |\n|---|---:|---:|---:|---:|\n";
    // A negative number of folds leaves the last cell empty; the Ping rows use this, as no
    // rewrites are reported for them. The quantile 1.0 is the slowest call.
    const auto latency = [&](const QString &what, const RateSeries &s, int folds) {
        out << "| " << what << " | " << grouped(s.latencyUs(0.5)) << " µs | " << grouped(s.latencyUs(0.99)) << " µs | "
            << grouped(s.latencyUs(1.0)) << " µs | " << (folds < 0 ? QString() : QString::number(folds)) << " |\n";
    };
    latency(u"Ping, 1 client"_s, m_empty.ping, -1);
    latency(u"PutMail, 1 client, empty queue"_s, m_empty.put, m_empty.folds);
    latency(u"Ping, %1 clients"_s.arg(m_options.clients), m_many.ping, -1);
    latency(u"PutMail, %1 clients"_s.arg(m_options.clients), m_many.put, m_many.folds);
    latency(u"PutMail, 1 client, full queue"_s, m_full.put, m_full.folds);
    if (m_fill.calls > 0) {
        latency(u"PutMail while filling, %1 clients × %2 in flight"_s.arg(m_options.clients).arg(m_options.fillWindow),
                m_fill, m_fillFolds);
    }
    out << "\n";

    out << "| One process per durable " << body << " mail | Rate | parcelwick-send ÷ this | Goal |\n"
        << "|---|---:|---:|---|\n";
    out << "| parcelwick-send mail | " << grouped(m_sendRuns.rate()) << " /s | | |\n";
    // Above 1 means that parcelwick-send is the faster one: 180 against 200 runs a second gives
    // 0.90, which just meets the goal.
    const double againstDbusSend = m_sendRuns.rate() / m_dbusSendRuns.rate();
    out << "| dbus-send --print-reply, the same PutMail | " << grouped(m_dbusSendRuns.rate()) << " /s | "
        << grouped(againstDbusSend, 2) << " | ≥ 0.9 " << verdict(againstDbusSend >= 0.9) << " |\n";
    if (m_nullmailer.isEmpty()) {
        out << "| nullmailer-inject | not installed | | |\n";
    } else {
        const double againstNullmailer = m_sendRuns.rate() / m_nullmailerRuns.rate();
        out << "| nullmailer-inject (" << m_nullmailerRuns.failures << " failed) | " << grouped(m_nullmailerRuns.rate())
            << " /s | " << grouped(againstNullmailer, 2) << " | ≥ 1.2 " << verdict(againstNullmailer >= 1.2) << " |\n";
    }
    out << "\n";

    out << "| Life cycle | |\n|---|---|\n";
    out << "| Start on an empty data folder until the bus name is owned | " << grouped(m_emptyStartSeconds, 3)
        << " s, VmHWM " << megabytes(m_memoryIdle.peak) << " |\n";
    // The same condition as for the latency row above. It also keeps m_fillSeconds, which is 0
    // when nothing was filled, from being used as a divisor.
    if (m_fill.calls > 0) {
        out << "| Filling " << grouped(double(m_fill.calls)) << " rows, " << m_options.clients << " clients × "
            << m_options.fillWindow << " calls in flight | " << grouped(double(m_fill.calls) / m_fillSeconds)
            << " /s |\n";
    }
    out << "| VmHWM / VmRSS at the end, " << grouped(double(m_rowsAtStop)) << " rows | " << megabytes(m_memoryEnd.peak)
        << " / " << megabytes(m_memoryEnd.resident) << " |\n";
    // An exit code means something only when the process ended by itself, so a crash or a kill is
    // reported in words.
    const auto stopped = [](const StopResult &s) {
        return s.exitedNormally ? u"exit code %1 after %2 s"_s.arg(s.exitCode).arg(grouped(s.seconds, 2))
                                : u"**did not exit normally**"_s;
    };
    out << "| SIGTERM with " << grouped(double(m_rowsAtStop)) << " rows | " << stopped(m_stop) << " |\n";
    out << "| Restart until the bus name is owned | " << grouped(m_restartSeconds, 2) << " s, VmHWM "
        << megabytes(m_memoryAfterLoad.peak) << " |\n";
    out << "| SIGTERM after the restart | " << stopped(m_restartStop) << " |\n";
    out << "| Rows on disk afterwards / calls acknowledged | " << grouped(double(m_rowsOnDisk)) << " / "
        << grouped(double(m_rowsAtStop)) << (m_rowsOnDisk == m_rowsAtStop ? u""_s : u" **lost rows**"_s) << " |\n";
    out.flush();
}
} // namespace

int runDbusBench(const BenchOptions &options)
{
    Bench bench(options);
    return bench.run();
}
