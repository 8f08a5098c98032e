/*
 * Runs the sending client as a child process and checks what a caller of it sees: the exit code,
 * the ID on standard output and the message on standard error. Where a message should be queued,
 * the tests go on to read the rows the server stored in its data folder, which they do only once
 * that server has quit or given up its bus name. The failure tests set up a bus, an environment or
 * file permissions that lead to one known error and look for its wording. The last test calls the
 * tool's function within the test process, with string sinks in place of the two output streams.
 */
#include "cli/SendTool.h"
#include "cli/CommandLine.h"
#include "cli/ExitCode.h"
#include "clienttext/TextSink.h"
#include "core/BusNames.h"
#include "queue/AttachmentCopies.h"
#include "support/Files.h"
#include "support/PrivateBus.h"
#include "support/ProgramRun.h"
#include "support/StoredQueue.h"
#include "support/Wait.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ParcelwickVersion.h"

using namespace parcelwick::cli;
using namespace parcelwick::clienttext;
using namespace parcelwick::core;
using namespace parcelwick::protocol;
using namespace parcelwick::queue;

using namespace Qt::StringLiterals;

// The real parcelwick-send against a private bus: a real parcelwick, D-Bus activation, and a
// stand-in owner of the name for answers the real server cannot be made to give.

namespace {
// Runs the client to its end and returns its exit code with both output streams. Callers that
// leave out the last two arguments give it empty input and no folder of their own choosing, so a
// relative attachment path needs the last argument.
ProgramResult runSend(const QStringList &arguments, const QProcessEnvironment &environment,
                      const QByteArray &input = {}, const QString &workingDirectory = {})
{
    return runProgram(QStringLiteral(PARCELWICK_SEND_BIN), arguments, environment, input, 60000, workingDirectory);
}

// Builds the row a test expects to find stored. It leaves id and queuedAt at their defaults, so a
// stored row compares equal only after the test has set those two fields to 0. Texts are converted
// to UTF-8, the form in which the rows hold them.
QueueRow row(MsgKind kind, const QString &adresat, const QString &temat, const QString &tresc,
             const QString &attachments = {})
{
    QueueRow r;
    r.typ = qint32(kind);
    r.adresat = adresat.toUtf8();
    r.temat = temat.toUtf8();
    r.tresc = tresc.toUtf8();
    r.attachments = attachments.toUtf8();
    return r;
}

// Asks the bus whether somebody owns the automation name, without starting a server: a lookup of
// the owner does not activate the service, while a method call could.
bool nameOwned(PrivateBus &bus)
{
    // Each probe opens a connection under a new name (probe1, probe2 and so on) and drops it
    // again, so that repeated polling by waitFor neither reuses an old connection nor piles up
    // open ones.
    static int probes = 0;
    const QString name = u"probe%1"_s.arg(++probes);
    const bool owned = bus.connect(name).interface()->isServiceRegistered(Automation::ServiceName);
    bus.disconnect(name);
    return owned;
}

// Owns the name in place of parcelwick: refuses QueueSMS as a full disk would, never answers
// QueueMail.
class StandIn : public QDBusVirtualObject {
public:
    // Returning true tells Qt that the message has been dealt with, so Qt sends no error reply of
    // its own. For any member but QueueSMS this leaves the caller without an answer until its own
    // timeout ends the wait, which is what the silent server case needs.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // The error text has a line break in it on purpose: the client must print it as one line,
        // with a space where the break was.
        if (message.member() == u"QueueSMS"_s)
            connection.send(message.createErrorReply(Automation::ErrorFailed,
                                                     u"The journal cannot be written:\nNo space left on device"_s));
        return true;
    }
    QString introspect(const QString &) const override { return {}; }
};
} // namespace

// One server takes all the cases in turn, and the queue is checked once at the end. The order of
// the cases is therefore the order of the expected rows.
TEST(cliSend, EachFormIsQueuedAsItsRowAndBadInputQueuesNothing)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QTemporaryDir home;
    QTemporaryDir files;
    const QString report = files.filePath(u"report 1.pdf"_s);
    const QString notes = files.filePath(u"notes.txt"_s);
    ASSERT_TRUE(writeFile(report, "%PDF") && writeFile(notes, "notes"));

    QProcessEnvironment environment = bus.environment();
    environment.insert(u"PARCELWICK_HOME"_s, home.path());
    QProcess server;
    server.setProcessEnvironment(environment);
    // The server's own output goes straight to the test's output, where it helps to explain a
    // failed start.
    server.setProcessChannelMode(QProcess::ForwardedChannels);
    server.start(parcelwickBinary(), {});
    // The wait also ends when the server process dies, so a failed start shows at once in the next
    // check instead of using up the whole waiting time.
    ASSERT_TRUE(waitFor([&] { return nameOwned(bus) || server.state() == QProcess::NotRunning; }));
    ASSERT_EQ(server.state(), QProcess::Running);

    struct Case {
        const char *what;
        QStringList arguments;
        QByteArray input;
        ExitCode code;
    };
    // Six cases, of which the first four are queued and the last two must be turned down by the
    // client. The attachment case places --attach both before and after the positional arguments,
    // and gives one absolute and one relative path.
    const Case cases[] = {
        {"sms", {u"sms"_s, u"+48600100200"_s, u"Zażółć gęślą jaźń"_s}, {}, ExitCode::Queued},
        {"mail",
         {u"mail"_s, u"a@example.org, b@example.org"_s, u"Temat ü"_s, u"Line 1\nLine 2"_s},
         {},
         ExitCode::Queued},
        // The relative path is resolved against the client's working folder.
        {"mail with attachments",
         {u"mail"_s, u"--attach"_s, report, u"c@example.org"_s, u"Files"_s, u"See both"_s, u"--attach"_s,
          u"notes.txt"_s},
         {},
         ExitCode::Queued},
        {"body from standard input",
         {u"mail"_s, u"d@example.org"_s, u"Piped"_s, u"-"_s},
         "piped body\nżółw\n",
         ExitCode::Queued},
        {"missing attachment",
         {u"mail"_s, u"e@example.org"_s, u"S"_s, u"B"_s, u"--attach"_s, files.filePath(u"gone.pdf"_s)},
         {},
         ExitCode::Usage},
        {"missing argument", {u"sms"_s, u"+48600100200"_s}, {}, ExitCode::Usage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The client runs in the folder that holds notes.txt, while the server was started without
        // that folder, so the relative name can only be found if the client resolves it.
        const ProgramResult result = runSend(c.arguments, environment, c.input, files.path());
        EXPECT_EQ(result.exitCode, int(c.code)) << result.standardError.toStdString();
        // Queued: at most the one line that says no channel is configured for it (none is here).
        if (c.code == ExitCode::Queued)
            EXPECT_TRUE(QRegularExpression(u"^parcelwick-send: warning: message [1-9][0-9]* is queued, but no (SMS "
                                           u"gateway|e-mail channel) is configured; [^\n]*\n$"_s)
                            .match(result.standardError)
                            .hasMatch())
                << result.standardError.toStdString();
        else
            EXPECT_FALSE(result.standardError.isEmpty());
        // The new message's ID, or nothing.
        EXPECT_TRUE(QRegularExpression(c.code == ExitCode::Queued ? u"^[1-9][0-9]*\n$"_s : u"^$"_s)
                        .match(result.standardOutput)
                        .hasMatch())
            << result.standardOutput.toStdString();
    }

    // Ask the server to quit and wait for its end before reading its queue, so that the rows are
    // read when nothing writes to them any more. An exit code of 0 shows that it shut down in
    // order and was not killed by the signal.
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(ProcessWaitMs));
    ASSERT_EQ(server.exitCode(), 0);

    // Four rows for six runs: the missing attachment and the missing argument left nothing behind.
    std::vector<QueueRow> rows = storedRows(home.path());
    // The files went over open: the row names the server's copies, under the files' own names.
    ASSERT_EQ(rows.size(), 4u);
    // The attachments column names copies in the server's folder, whose paths the test cannot know
    // beforehand. It is taken apart and checked here, apart from the comparison of whole rows
    // below.
    const std::optional<CopiedAttachments> copies = copiedAttachments(rows[2].attachments);
    ASSERT_TRUE(copies);
    // The numbers are the file sizes in bytes: "%PDF" has 4 and "notes" has 5. The order is that
    // of the --attach options.
    EXPECT_EQ(copies->files, (QList<CopiedFile>{{u"report 1.pdf"_s, 4}, {u"notes.txt"_s, 5}}));
    const QStringList copied = copyPaths(home.path(), *copies);
    // value() gives an empty string for an index past the end, so a missing copy fails the
    // comparison instead of ending the test program.
    EXPECT_EQ(readFile(copied.value(0)), "%PDF");
    EXPECT_EQ(readFile(copied.value(1)), "notes");
    // Already checked above; emptied so that the row matches the expected one, which row() builds
    // without attachments.
    rows[2].attachments.clear();
    for (QueueRow &r : rows) {
        EXPECT_GT(r.queuedAt, 0);
        r.id = 0; // IDs and times are the server's business
        r.queuedAt = 0;
    }
    const std::vector<QueueRow> expected{
        row(MsgKind::Sms, u"+48600100200"_s, {}, u"Zażółć gęślą jaźń"_s),
        row(MsgKind::Email, u"a@example.org, b@example.org"_s, u"Temat ü"_s, u"Line 1\nLine 2"_s),
        row(MsgKind::EmailWithAttachments, u"c@example.org"_s, u"Files"_s, u"See both"_s),
        row(MsgKind::Email, u"d@example.org"_s, u"Piped"_s, u"piped body\nżółw\n"_s),
    };
    EXPECT_EQ(rows, expected);
}

// No server is started here. The call from the client makes the bus read the service file and run
// its Exec line, and the client must still get its message queued by the server that comes up.
TEST(cliSend, ActivationStartsARegisteredServer)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QTemporaryDir home;
    // As a per-user registration writes it, with the data folder handed over through env.
    ASSERT_TRUE(writeFile(QDir(bus.serviceDir()).filePath(u"Parcelwick.MessageSender.service"_s),
                          (u"[D-BUS Service]\nName=Parcelwick.MessageSender\nExec=/usr/bin/env PARCELWICK_HOME=%1 %2 "
                           "/automation\n"_s)
                              .arg(home.path(), parcelwickBinary())
                              .toUtf8()));

    // PARCELWICK_HOME is not set for the client in this test. The server gets it from the Exec
    // line alone, so a row found under home proves that the activated server took the message.
    const ProgramResult result = runSend({u"sms"_s, u"112"_s, u"activated"_s}, bus.environment());
    EXPECT_EQ(result.exitCode, int(ExitCode::Queued)) << result.standardError.toStdString();

    // The automation run ends on its own once the client has gone; its queue is saved by then.
    ASSERT_TRUE(waitFor([&] { return !nameOwned(bus); }));
    const std::vector<QueueRow> rows = storedRows(home.path());
    // Exactly one row: waiting for the activation must not make the client send the message twice.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].typ, qint32(MsgKind::Sms));
    EXPECT_EQ(rows[0].adresat, "112");
    EXPECT_EQ(rows[0].tresc, "activated");
}

// Goes through the failures from no bus at all to a server that never answers. Each needs its own
// exit code or wording, because the user has to do something different about it.
TEST(cliSend, EveryWayOfFailingHasItsCodeAndMessage)
{
    QTemporaryDir scratch;
    PrivateBus emptyBus;
    PrivateBus brokenBus;
    PrivateBus standInBus;
    ASSERT_TRUE(emptyBus.isRunning() && brokenBus.isRunning() && standInBus.isRunning());
    ASSERT_TRUE(writeFile(QDir(brokenBus.serviceDir()).filePath(u"Parcelwick.MessageSender.service"_s),
                          (u"[D-BUS Service]\nName=Parcelwick.MessageSender\nExec=%1\n"_s)
                              .arg(scratch.filePath(u"no-such-program"_s))
                              .toUtf8()));

    // Declared before the connection it is registered on, since Qt does not take ownership of a
    // virtual object and it has to stay alive while calls can arrive.
    StandIn standIn;
    QDBusConnection standInConnection = standInBus.connect(u"standin"_s);
    // The object is registered before the name, so a client that finds the name owned also finds
    // the object behind it.
    ASSERT_TRUE(standInConnection.registerVirtualObject(Automation::ObjectPath, &standIn));
    ASSERT_TRUE(standInConnection.registerService(Automation::ServiceName));

    // No bus at all: no address, no user bus under XDG_RUNTIME_DIR, no display to autolaunch with.
    QProcessEnvironment noBus = QProcessEnvironment::systemEnvironment();
    noBus.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    noBus.remove(u"DISPLAY"_s);
    noBus.remove(u"WAYLAND_DISPLAY"_s);
    noBus.insert(u"XDG_RUNTIME_DIR"_s, scratch.path());
    // Same as noBus, but with an address that leads to a socket that does not exist. The client
    // must tell an address that fails from one that was never set.
    QProcessEnvironment deadBus = noBus;
    deadBus.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + scratch.filePath(u"gone"_s));

    const QStringList sms{u"sms"_s, u"1"_s, u"t"_s};
    const QStringList mail{u"--timeout"_s, u"1"_s, u"mail"_s, u"a@example.org"_s, u"S"_s, u"B"_s};
    struct Case {
        const char *what;
        QStringList arguments;
        QProcessEnvironment environment;
        ExitCode code;
        QString expected; // part of the message
    };
    const Case cases[] = {
        {"no session bus", sms, noBus, ExitCode::Unreachable, u"DBUS_SESSION_BUS_ADDRESS is not set"_s},
        {"bus gone", sms, deadBus, ExitCode::Unreachable, u"cannot reach the D-Bus session bus"_s},
        {"nothing registered", sms, emptyBus.environment(), ExitCode::Unreachable, u"parcelwick /regserverperuser"_s},
        {"activation fails", sms, brokenBus.environment(), ExitCode::Unreachable, u"could not start Parcelwick"_s},
        {"server refuses", sms, standInBus.environment(), ExitCode::Refused,
         u"cannot be written: No space left on device"_s},
        {"server silent", mail, standInBus.environment(), ExitCode::NoAnswer, u"may or may not"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramResult result = runSend(c.arguments, c.environment);
        EXPECT_EQ(result.exitCode, int(c.code));
        // Holds for every case: a single line that starts with the program's name, so that a
        // script can log it. The refusal checks this hardest, as the server's text arrives with a
        // line break inside.
        EXPECT_TRUE(result.standardError.startsWith(u"parcelwick-send: "_s)) << result.standardError.toStdString();
        EXPECT_TRUE(result.standardError.contains(c.expected)) << result.standardError.toStdString();
        EXPECT_EQ(result.standardError.count(u'\n'), 1) << result.standardError.toStdString();
    }
}

// An attachment the user may not read, or one in a folder they may not search, is not called
// missing: it may well be there. Nothing is sent either way.
TEST(cliSend, AnAttachmentThatCannotBeReadIsNotCalledMissing)
{
    QTemporaryDir dir;
    // QTemporaryDir makes its folder accessible to the owner alone. Others get read and search
    // permission here, so that a client run under another account can get as far as the file or
    // folder that is closed to it.
    const QFile::Permissions open =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(dir.path(), open));
    const QString closedFile = dir.filePath(u"closed.pdf"_s);
    const QString closedFolder = dir.filePath(u"closed"_s);
    ASSERT_TRUE(writeFile(closedFile, "%PDF"));
    ASSERT_TRUE(QFile::setPermissions(closedFile, QFile::Permissions()));
    ASSERT_TRUE(QDir().mkpath(closedFolder));
    // The file has to be written before the folder is closed, because without search permission no
    // file can be created in it.
    ASSERT_TRUE(writeFile(closedFolder + u"/report.pdf"_s, "%PDF"));
    // Write permission without search permission: every lookup inside the folder then fails with
    // "Permission denied", whether or not the file exists. The client therefore cannot know that
    // the file is missing and must not say so.
    ASSERT_TRUE(QFile::setPermissions(closedFolder, QFile::WriteOwner));
    // The third case is the counterpart: in an open folder a missing file may be called missing.
    // Its expected text is built by passing the file name and the rest of the sentence to filePath
    // in one go, which simply puts the folder in front.
    const struct {
        QString file;
        QString says;
    } cases[] = {
        {closedFile, closedFile + u" cannot be read: Permission denied"_s},
        {closedFolder + u"/report.pdf"_s, closedFolder + u"/report.pdf cannot be read: Permission denied"_s},
        {dir.filePath(u"gone.pdf"_s), dir.filePath(u"gone.pdf does not exist"_s)},
    };
    QProcessEnvironment english = QProcessEnvironment::systemEnvironment();
    english.remove(u"LANGUAGE"_s); // the system's reason in English
    // LC_ALL overrides LANG and the single LC_ settings, while LANGUAGE is a separate list that
    // gettext can prefer to the locale, hence its removal above.
    english.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // Run without privileges because root passes permission checks, and the closed file would
        // then open without an error.
        const ProgramResult result =
            runUnprivileged(QStringLiteral(PARCELWICK_SEND_BIN),
                            {u"mail"_s, u"a@example.org"_s, u"S"_s, u"B"_s, u"--attach"_s, c.file}, english);
        EXPECT_EQ(result.exitCode, int(ExitCode::Usage)) << result.standardError.toStdString();
        EXPECT_TRUE(result.standardError.contains(u"the attachment "_s + c.says)) << result.standardError.toStdString();
    }
    // The checks in the loop are all EXPECT, which do not leave the test, so this line is reached
    // after a failed case too.
    QFile::setPermissions(closedFolder, open); // for the folder's removal
}

// Help and version end with the same code as a queued message, because that is the code for
// success. Their text goes to out and leaves err empty; a usage error does the reverse.
TEST(cliSend, SendToolPutsAnswersOnOutAndFailuresOnErr)
{
    struct Case {
        const char *what;
        std::vector<std::string> arguments;
        ExitCode code;
        std::string out;
    };
    const Case cases[] = {
        {"version", {"--version"}, ExitCode::Queued, std::string("parcelwick-send ") + PARCELWICK_VERSION_FULL + "\n"},
        {"help", {"sms", "-h"}, ExitCode::Queued, std::string(usageText())},
        {"usage error", {"fax"}, ExitCode::Usage, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StringSink out;
        StringSink err;
        EXPECT_EQ(runSendTool(c.arguments, -1, out, err), static_cast<int>(c.code));
        EXPECT_EQ(out.text(), c.out);
        if (c.code == ExitCode::Queued) {
            EXPECT_EQ(err.text(), "");
        } else {
            // The problem on one line, where to read the usage on the next; not the usage itself.
            const std::string &text = err.text();
            // A search backwards that may start only at position 0 finds the text there or not at
            // all, so this is a test for how the message begins.
            EXPECT_EQ(text.rfind("parcelwick-send: unknown command 'fax'", 0), 0u) << text;
            // The character after the first line break must be the start of the hint. If both were
            // missing, the left side would wrap round to 0 while the right side is npos, so the
            // check fails then as well.
            EXPECT_EQ(text.find('\n') + 1, text.find("Try 'parcelwick-send --help'.\n")) << text;
            // Two line breaks in all and the hint at the very end: nothing, such as the usage
            // text, may follow.
            EXPECT_TRUE(text.ends_with("'.\n") && std::count(text.begin(), text.end(), '\n') == 2) << text;
        }
    }
}
