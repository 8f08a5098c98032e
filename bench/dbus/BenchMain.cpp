// parcelwick-bench-dbus: round trips per second to a real parcelwick on a private bus, the
// durable PutMail against a bare Peer.Ping, with an empty and a full queue, and the memory a
// full queue costs. bench/run-dbus-bench.sh builds and runs it.

#include "dbus/BenchError.h"
#include "dbus/ClientWorker.h"
#include "dbus/DbusBench.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

using namespace Qt::StringLiterals;

// One executable plays two parts. With --worker it becomes a single client that runClientWorker()
// drives, and otherwise it collects the options and hands them to runDbusBench(). The exit code is
// 2 for unusable option values, 1 for a BenchError, and otherwise whatever the chosen part
// returns.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Measures parcelwick's D-Bus calls against a private dbus-daemon."_s);
    parser.addHelpOption();
    const QCommandLineOption runFolder(u"run-folder"_s,
                                       u"Folder for this run; its home/ (the server's data folder) must not exist yet. "
                                       "It must be on a disk, not tmpfs."_s,
                                       u"folder"_s);
    const QCommandLineOption server(u"server"_s, u"The parcelwick executable (default: beside this program)."_s,
                                    u"path"_s);
    const QCommandLineOption sendTool(u"send-tool"_s, u"The parcelwick-send executable (default: beside the server)."_s,
                                      u"path"_s);
    // The last argument is the value that parser.value() gives when the option is absent, so a
    // default passes through the same parsing and range check in number() as a typed value. The
    // number in the help text has to be kept equal to it by hand.
    const QCommandLineOption processRuns(
        u"process-runs"_s, u"Processes of each client program per round (default 100)."_s, u"n"_s, u"100"_s);
    const QCommandLineOption seconds(u"seconds"_s, u"Length of one measurement (default 2)."_s, u"seconds"_s, u"2"_s);
    const QCommandLineOption rounds(u"rounds"_s, u"Ping/PutMail alternations per figure (default 3)."_s, u"n"_s,
                                    u"3"_s);
    const QCommandLineOption clients(u"clients"_s, u"Concurrent clients (default 8)."_s, u"n"_s, u"8"_s);
    const QCommandLineOption rows(u"rows"_s, u"Rows of the full queue (default 100000)."_s, u"n"_s, u"100000"_s);
    const QCommandLineOption bodyBytes(u"body-bytes"_s, u"PutMail body size (default 1024)."_s, u"bytes"_s, u"1024"_s);
    const QCommandLineOption window(u"fill-window"_s, u"Calls in flight per client while filling (default 32)."_s,
                                    u"n"_s, u"32"_s);
    // Internal: the client processes.
    QCommandLineOption worker(u"worker"_s, u"Run as client number n."_s, u"n"_s);
    // Hidden options are still parsed; they are only left out of the --help output.
    worker.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption bus(u"bus"_s, u"Bus address for a client."_s, u"address"_s);
    bus.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions(
        {runFolder, server, sendTool, processRuns, seconds, rounds, clients, rows, bodyBytes, window, worker, bus});
    parser.process(application);

    bool ok = true;
    // Reports a bad value and carries on instead of leaving, so one run names all the bad numbers
    // at once. The returned value may be used only if ok is still true afterwards: "--rounds abc"
    // returns 0 and "--rounds 0" returns 0 as well, both below the least value 1.
    const auto number = [&](const QCommandLineOption &option, qint64 least) {
        bool good = false;
        const qint64 value = parser.value(option).toLongLong(&good);
        if (!good || value < least) {
            std::fprintf(stderr, "--%s wants a whole number of at least %lld\n", qPrintable(option.names().first()),
                         static_cast<long long>(least));
            ok = false;
        }
        return value;
    };

    // This comes before the check for --run-folder, because a client has no run folder and needs
    // only the bus address, its number and the body size.
    if (parser.isSet(worker))
        return runClientWorker(parser.value(bus), int(number(worker, 0)), int(number(bodyBytes, 1)));

    BenchOptions options;
    options.self = QCoreApplication::applicationFilePath();
    options.server = parser.isSet(server) ? parser.value(server)
                                          : QDir(QCoreApplication::applicationDirPath()).filePath(u"parcelwick"_s);
    // The default is looked up beside the server chosen just above, not beside this program, so
    // options.server must be set first. With --server /opt/x/parcelwick the tool is
    // /opt/x/parcelwick-send.
    options.sendTool = parser.isSet(sendTool) ? parser.value(sendTool)
                                              : QFileInfo(options.server).dir().filePath(u"parcelwick-send"_s);
    options.processRuns = int(number(processRuns, 1));
    options.runFolder = parser.value(runFolder);
    // The option is in whole seconds and the measurements take milliseconds, so the default 2
    // becomes 2000.
    options.measureMs = int(number(seconds, 1) * 1000);
    options.rounds = int(number(rounds, 1));
    options.clients = int(number(clients, 1));
    options.rows = number(rows, 1);
    options.bodyBytes = int(number(bodyBytes, 1));
    options.fillWindow = int(number(window, 1));
    if (options.runFolder.isEmpty()) {
        std::fprintf(stderr, "--run-folder is required\n");
        ok = false;
    }
    if (!ok)
        return 2;
    // Must follow the test for an empty value: QDir turns an empty path into the current folder,
    // and a forgotten option would then go unnoticed.
    options.runFolder = QDir(options.runFolder).absolutePath();

    try {
        return runDbusBench(options);
    } catch (const BenchError &e) {
        std::fprintf(stderr, "parcelwick-bench-dbus: %s\n", qPrintable(e.text()));
        return 1;
    }
}
