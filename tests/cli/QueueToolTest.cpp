#include "automation/QueueEntry.h"
#include "cli/ExitCode.h"
#include "core/BusNames.h"
#include "support/Files.h"
#include "support/PrivateBus.h"
#include "support/ProgramRun.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parcelwick::automation;
using namespace parcelwick::cli;
using namespace parcelwick::core;

using namespace Qt::StringLiterals;

// The real parcelwick-send against a stand-in for Parcelwick's queue interface, which answers
// and signals as a script says, so every way a wait can end is shown without real deliveries.

namespace {
// Uses the same path and interface as the server's own signals, which is what the program listens
// for.
QDBusMessage queueSignal(const QString &name, const QVariantList &arguments)
{
    QDBusMessage signal = QDBusMessage::createSignal(Automation::ObjectPath, Automation::QueueInterfaceName, name);
    signal.setArguments(arguments);
    return signal;
}

// The text of a message (an SMS's text, a mail's subject) picks what becomes of it:
//   "deliver": ID 41; two failed attempts, then delivered, told by signals only;
//   "delete":  ID 42; deleted, told by a signal only;
//   "linger":  ID 43; stays queued;
//   "vanish":  ID 44; no signal at all, but GetMessage tells it was delivered after one failure;
//   "hold":    ID 46; one failed attempt, then held, told by signals only;
//   "stall":   ID 47; no signal at all, but GetMessage tells it is held after two failures.
// GetMessage of any other ID answers "unknown"; Release and Delete of one are refused.
class QueueStandIn : public QDBusVirtualObject {
public:
    QueueStandIn()
    {
        // QtDBus can marshal a custom type only once it is registered, and ListQueue's reply
        // carries a list of these entries.
        qDBusRegisterMetaType<QueueEntry>();
        qDBusRegisterMetaType<QList<QueueEntry>>();
    }

    // One virtual object receives each call sent to the path and tells them apart by member name.
    // Only calls that change the queue are recorded, so however often the program asks for a
    // state, the tests' call counts stay the same.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        const QVariantList arguments = message.arguments();
        if (member == u"QueueSMS"_s || member == u"QueueMail"_s || member == u"QueueMailWithFiles"_s) {
            calls.append(message);
            // The cue is the text, or the subject.
            queue(arguments.value(member == u"QueueMailWithFiles"_s ? 2 : 1).toString(), message, connection);
        } else if (member == u"Release"_s || member == u"Delete"_s) {
            calls.append(message);
            const qint64 id = arguments.value(0).toLongLong();
            // The range also takes in 45, which no cue hands out but ListQueue shows.
            if (id >= 41 && id <= 47)
                connection.send(message.createReply());
            else
                connection.send(
                    message.createErrorReply(Automation::ErrorFailed, u"no message %1 in the queue"_s.arg(id)));
        } else if (member == u"GetMessage"_s) {
            // The map is wrapped in one QVariant so that it goes out as a single argument.
            connection.send(message.createReply(QVariant(state(arguments.value(0).toLongLong()))));
        } else if (member == u"ListQueue"_s) {
            const QList<QueueEntry> rows{{43, 1, u"+48600100200"_s, {}, 0},
                                         {45, 2, u"a@example.org"_s, u"Report\tQ3"_s, 3}};
            connection.send(message.createReply(QVariant::fromValue(rows)));
        }
        // True tells QtDBus the call was dealt with, so it sends no error reply of its own.
        return true;
    }
    QString introspect(const QString &) const override { return {}; }

    QList<QDBusMessage> calls; // QueueSMS, QueueMail, Release and Delete, as they came

private:
    static void queue(const QString &cue, const QDBusMessage &message, const QDBusConnection &connection)
    {
        const QHash<QString, qint64> ids{{u"deliver"_s, 41}, {u"delete"_s, 42}, {u"linger"_s, 43},
                                         {u"vanish"_s, 44},  {u"hold"_s, 46},   {u"stall"_s, 47}};
        // A cue not in the table gets 44, the ID whose state is already delivered.
        const qint64 id = ids.value(cue, 44);
        // What comes after the reply reaches the client after it, in the order sent.
        connection.send(queueSignal(u"MessageQueued"_s, {id}));
        connection.send(message.createReply(QVariant(id)));
        // The signals about message 7 are decoys. If the program took the first MessageDelivered
        // for its own, it would stop before either failed attempt of 41 was reported.
        if (cue == u"deliver"_s) {
            connection.send(queueSignal(u"MessageDelivered"_s, {qint64(7)})); // another message's
            connection.send(queueSignal(u"AttemptFailed"_s, {id, 1, u"Gateway busy\n\x1b[2J"_s}));
            connection.send(queueSignal(u"AttemptFailed"_s, {qint64(7), 1, u"not ours"_s}));
            connection.send(queueSignal(u"AttemptFailed"_s, {id, 2, u"timed out"_s}));
            connection.send(queueSignal(u"MessageDelivered"_s, {id}));
        } else if (cue == u"delete"_s) {
            connection.send(queueSignal(u"MessageDeleted"_s, {id}));
        } else if (cue == u"hold"_s) {
            // Another message's hold comes first here too, and must not end the wait for 46.
            connection.send(queueSignal(u"MessageHeld"_s, {qint64(7), u"not ours"_s}));
            connection.send(queueSignal(u"AttemptFailed"_s, {id, 1, u"550 mailbox unavailable"_s}));
            connection.send(queueSignal(u"MessageHeld"_s, {id, u"the server refuses it for good"_s}));
        }
    }

    // The answers are fixed by ID and do not follow the signals already sent.
    static QVariantMap state(qint64 id)
    {
        // The key priority is not one that parcelwick-send orders by name, so the status output
        // must show it last.
        if (id == 47)
            return {{u"state"_s, u"held"_s},
                    {u"kind"_s, u"sms"_s},
                    {u"recipient"_s, u"+48600100200"_s},
                    {u"attempts"_s, 2},
                    {u"last_error"_s, u"timed out"_s},
                    {u"queued_at"_s, u"2026-12-16T12:03:04Z"_s},
                    {u"log_ids"_s, QVariant::fromValue(QList<qlonglong>{3, 7})},
                    {u"priority"_s, true},
                    {u"hold_reason"_s, u"older than 3 days"_s}};
        // These always read as queued, even after the signals said otherwise. Asking the state
        // therefore cannot end these waits: for 41, 42 and 46 a signal must do it, and for 43 only
        // the time limit can.
        if (id == 41 || id == 42 || id == 43 || id == 46)
            return {{u"state"_s, u"queued"_s}, {u"attempts"_s, 0}};
        // The attempt count and last error let the program report a failure whose signal it never
        // saw.
        if (id == 44)
            return {{u"state"_s, u"delivered"_s}, {u"attempts"_s, 1}, {u"last_error"_s, u"greylisted"_s}};
        return {{u"state"_s, u"unknown"_s}};
    }
};

class cliQueue : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // bus.
        ASSERT_TRUE(m_bus.isRunning());
        QDBusConnection connection = m_bus.connect(u"standin"_s);
        // The object is registered before the name, so whoever finds the service also finds the
        // object behind it.
        ASSERT_TRUE(connection.registerVirtualObject(Automation::ObjectPath, &m_standIn));
        ASSERT_TRUE(connection.registerService(Automation::ServiceName));
    }

    ProgramResult run(const QStringList &arguments)
    {
        return runProgram(QStringLiteral(PARCELWICK_SEND_BIN), arguments, m_bus.environment(), {}, 60000);
    }

    PrivateBus m_bus;
    // Each test gets a new fixture, so the recorded calls start out empty.
    QueueStandIn m_standIn;
};

// The lines parcelwick-send wrote on stderr, without its name before each.
QStringList notes(const ProgramResult &result)
{
    // Skipping empty parts drops the piece after the last newline. The prefix is removed with its
    // colon, so a hint such as "(parcelwick-send release 46" stays as it is.
    QStringList lines = result.standardError.split(u'\n', Qt::SkipEmptyParts);
    for (QString &line : lines)
        line.remove(u"parcelwick-send: "_s);
    return lines;
}
} // namespace

TEST_F(cliQueue, WaitingEndsAsTheMessageDoes)
{
    QTemporaryDir files;
    // The semicolon checks that the name arrives whole and is not split at a separator.
    const QString report = files.filePath(u"report;v2.pdf"_s);
    ASSERT_TRUE(writeFile(report, "%PDF"));

    const ProgramResult delivered = run({u"sms"_s, u"+48600100200"_s, u"deliver"_s, u"--wait"_s});
    // Queued is the success code here as well: the message was queued and then delivered.
    EXPECT_EQ(delivered.exitCode, int(ExitCode::Queued)) << delivered.standardError.toStdString();
    EXPECT_EQ(delivered.standardOutput, u"41\n"_s);
    // An error text must stay on one line, so its line feed shows as a space and the escape
    // character as \x1b. Nothing of message 7 appears.
    EXPECT_EQ(notes(delivered),
              (QStringList{u"attempt 1 failed: Gateway busy \\x1b[2J"_s, u"attempt 2 failed: timed out"_s}));

    const ProgramResult deleted = run(
        {u"mail"_s, u"a@example.org"_s, u"delete"_s, u"Body"_s, u"--attach"_s, report, u"--quiet"_s, u"--wait=60"_s});
    // The message is gone without delivery, which is a failure for the caller. The quiet option
    // drops the ID from stdout but not the reason from stderr.
    EXPECT_EQ(deleted.exitCode, int(ExitCode::NotDelivered));
    EXPECT_EQ(deleted.standardOutput, u""_s);
    EXPECT_EQ(notes(deleted), QStringList{u"message 42 was deleted without being delivered"_s});
    // The SMS and the mail, in that order; the index below relies on it.
    ASSERT_EQ(m_standIn.calls.size(), 2);
    // The file goes over open, under its own name; what the descriptor reads is the file.
    const QVariantList arguments = m_standIn.calls[1].arguments();
    ASSERT_EQ(arguments.size(), 5);
    EXPECT_EQ(arguments.mid(0, 4), (QVariantList{QString(), u"a@example.org"_s, u"delete"_s, u"Body"_s}));
    // QtDBus leaves this array of structures packed, so it has to be read by hand in the order it
    // was written: the array, then a structure of name and descriptor. Being at the end after one
    // structure proves that just one file was sent.
    const QDBusArgument handed = qvariant_cast<QDBusArgument>(arguments[4]);
    QString name;
    QDBusUnixFileDescriptor descriptor;
    handed.beginArray();
    handed.beginStructure();
    handed >> name >> descriptor;
    handed.endStructure();
    EXPECT_TRUE(handed.atEnd());
    handed.endArray();
    EXPECT_EQ(name, u"report;v2.pdf"_s);
    QFile file;
    // The descriptor belongs to the QDBusUnixFileDescriptor, which closes it when destroyed;
    // without DontCloseHandle the QFile would close it too.
    ASSERT_TRUE(file.open(descriptor.fileDescriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle));
    EXPECT_EQ(file.readAll(), "%PDF");

    // Message 43 gets no deciding signal and its state stays queued, so the wait runs out after 1
    // s. The ID is printed all the same, so the caller can ask about it later.
    const ProgramResult lingering = run({u"sms"_s, u"112"_s, u"linger"_s, u"--wait=1"_s});
    EXPECT_EQ(lingering.exitCode, int(ExitCode::TimeUp));
    EXPECT_EQ(lingering.standardOutput, u"43\n"_s);
    EXPECT_EQ(notes(lingering), QStringList{u"message 43 was not delivered within 1 s; it stays queued"_s});

    // No signal comes: asking the state is what ends the wait.
    const ProgramResult asked = run({u"sms"_s, u"112"_s, u"vanish"_s, u"--wait"_s});
    EXPECT_EQ(asked.exitCode, int(ExitCode::Queued)) << asked.standardError.toStdString();
    EXPECT_EQ(asked.standardOutput, u"44\n"_s);
    // This note is built from the state's attempts and last_error, as no AttemptFailed was sent.
    EXPECT_EQ(notes(asked), QStringList{u"attempt 1 failed: greylisted"_s});

    // Held: the send cycle passes the message by, so waiting on could only run out the time.
    const ProgramResult held = run({u"sms"_s, u"112"_s, u"hold"_s, u"--wait=10"_s});
    EXPECT_EQ(held.exitCode, int(ExitCode::Held));
    EXPECT_EQ(held.standardOutput, u"46\n"_s);
    // The failed attempt comes first, then the reason for the hold. The hold of message 7, sent
    // before both, leaves no trace.
    EXPECT_EQ(notes(held), (QStringList{u"attempt 1 failed: 550 mailbox unavailable"_s,
                                        u"message 46 is held: the server refuses it for good; it stays queued "
                                        "(parcelwick-send release 46 sends it again)"_s}));

    const ProgramResult stalled = run({u"sms"_s, u"112"_s, u"stall"_s, u"--wait=10"_s, u"--quiet"_s});
    EXPECT_EQ(stalled.exitCode, int(ExitCode::Held));
    // A state tells only the latest error, so two failures give one note, for attempt 2. Quiet
    // does not silence it.
    EXPECT_EQ(notes(stalled),
              (QStringList{u"attempt 2 failed: timed out"_s, u"message 47 is held: older than 3 days; it stays queued "
                                                             "(parcelwick-send release 47 sends it again)"_s}));
}

TEST_F(cliQueue, ReleaseAndDeleteSayNothingUnlessRefused)
{
    const ProgramResult released = run({u"release"_s, u"47"_s});
    EXPECT_EQ(released.exitCode, int(ExitCode::Queued)) << released.standardError.toStdString();
    // Joining both streams checks in one go that neither has any text.
    EXPECT_EQ(released.standardOutput + released.standardError, u""_s);

    const ProgramResult refused = run({u"delete"_s, u"--timeout=5"_s, u"999"_s});
    EXPECT_EQ(refused.exitCode, int(ExitCode::Refused));
    EXPECT_EQ(refused.standardOutput, u""_s);
    // The server's own error text is passed on after the program's words, so the user sees which
    // ID was refused.
    EXPECT_EQ(notes(refused), QStringList{u"Parcelwick could not delete the message: no message 999 in the queue"_s});

    // The refused call is recorded as well, which shows that the ID went to the server and was not
    // turned down by the program itself.
    ASSERT_EQ(m_standIn.calls.size(), 2);
    EXPECT_EQ(m_standIn.calls[0].member(), u"Release"_s);
    EXPECT_EQ(m_standIn.calls[0].arguments(), QVariantList{qint64(47)});
    EXPECT_EQ(m_standIn.calls[1].member(), u"Delete"_s);
    EXPECT_EQ(m_standIn.calls[1].arguments(), QVariantList{qint64(999)});
}

TEST_F(cliQueue, StatusAndQueueShowTheAnswers)
{
    const ProgramResult known = run({u"status"_s, u"47"_s});
    EXPECT_EQ(known.exitCode, int(ExitCode::Queued)) << known.standardError.toStdString();
    // The rows follow the fixed order of known keys and not that of the answer, with priority
    // after them.
    EXPECT_EQ(known.standardOutput, u"id: 47\n"
                                    "state: held\n"
                                    "kind: sms\n"
                                    "recipient: +48600100200\n"
                                    "attempts: 2\n"
                                    "last_error: timed out\n"
                                    "hold_reason: older than 3 days\n"
                                    "queued_at: 2026-12-16T12:03:04Z\n"
                                    "log_ids: 3 7\n"
                                    "priority: true\n"_s);

    const ProgramResult unknown = run({u"status"_s, u"--json"_s, u"777"_s});
    // An unknown ID is still answered on stdout, but the exit code tells a script that there is no
    // such message.
    EXPECT_EQ(unknown.exitCode, int(ExitCode::NotDelivered));
    EXPECT_EQ(unknown.standardOutput, u"{\"id\":777,\"state\":\"unknown\"}\n"_s);

    const ProgramResult listed = run({u"queue"_s});
    EXPECT_EQ(listed.exitCode, int(ExitCode::Queued)) << listed.standardError.toStdString();
    // Kind codes 1 and 2 become words, and the tab inside the subject is escaped so that the row
    // keeps its five columns.
    EXPECT_EQ(listed.standardOutput,
              u"43\tsms\t0\t+48600100200\t\n45\temail+attachments\t3\ta@example.org\tReport\\tQ3\n"_s);
}
