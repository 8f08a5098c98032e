#include "protocol/BusNames.h"
#include "support/PrivateBus.h"
#include "support/ProgramRun.h"

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

using namespace parcelwick::protocol;

using namespace Qt::StringLiterals;

// The real parcelwick-sendmail against a stand-in for Parcelwick's queue interface on a private
// bus, which keeps what QueueRawMail received.

namespace {
const QString ObjectPath = QString::fromLatin1(AutomationBus::ObjectPath);

// The three arguments of one QueueRawMail call, in the order of its D-Bus signature "aysas":
// bytes, a string, a list of strings.
struct RawMail {
    // Bytes and not a QString, since a mail may hold a NUL or bytes that are not UTF-8, and a
    // conversion would change them.
    QByteArray message;
    QString sender;
    QStringList recipients;
};

// Answers QueueRawMail with ID 7, or with Parcelwick.Error.Failed and refusal when that is set.
class QueueStandIn : public QDBusVirtualObject {
public:
    // Returning false leaves a call unhandled. A program that called another method or sent other
    // argument types would so fail its test instead of getting an answer.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // The signature check also guards the indexing below: once it has passed, there are
        // exactly three arguments of the expected types.
        if (message.interface() != QLatin1String(AutomationBus::QueueInterfaceName) ||
            message.member() != u"QueueRawMail"_s || message.signature() != u"aysas"_s)
            return false;
        const QVariantList arguments = message.arguments();
        // Recorded before the answer is chosen, so a refused call counts as well.
        calls.append({arguments[0].toByteArray(), arguments[1].toString(), arguments[2].toStringList()});
        if (refusal.isEmpty())
            connection.send(message.createReply(QVariant(qint64(7))));
        else
            connection.send(message.createErrorReply(refusalName, refusal));
        return true;
    }
    // The base class demands this method; an empty text describes nothing to a client that asks.
    QString introspect(const QString &) const override { return {}; }

    // Grows by one for each call. A test that runs several cases has to clear it or count on.
    QList<RawMail> calls;
    // Empty means that calls succeed. Once set, it applies to all later calls of the test.
    QString refusal;
    // Matters only while refusal is set. The program chooses its exit code by this name:
    // ErrorFailed leads to EX_TEMPFAIL, ErrorNoSuchUser to EX_NOUSER.
    QString refusalName = QString::fromLatin1(AutomationBus::ErrorFailed);
};

// GoogleTest builds a new object for each test, so the bus, the recorded calls and the refusal
// start afresh every time.
class sendmailRun : public testing::Test {
protected:
    // The object is registered before the service name, so that whoever sees the name on the bus
    // finds the object behind it. If an assertion fails here, GoogleTest does not run the test's
    // body.
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.isRunning());
        QDBusConnection connection = m_bus.connect(u"standin"_s);
        ASSERT_TRUE(connection.registerVirtualObject(ObjectPath, &m_standIn));
        ASSERT_TRUE(connection.registerService(QString::fromLatin1(AutomationBus::ServiceName)));
    }

    // The form for tests that need another bus than the fixture's; being static, it cannot touch
    // m_bus by mistake.
    static ProgramResult run(const QStringList &arguments, const QByteArray &input,
                             const QProcessEnvironment &environment)
    {
        return runProgram(QStringLiteral(PARCELWICK_SENDMAIL_BIN), arguments, environment, input, 100000);
    }
    ProgramResult run(const QStringList &arguments, const QByteArray &input)
    {
        return run(arguments, input, m_bus.environment());
    }

    // dbus-daemon's own default limit of 32 MiB a message, lower than Debian's session bus.
    PrivateBus m_bus{{}, QProcessEnvironment::systemEnvironment(), 32 * 1024 * 1024};
    // Declared after m_bus and therefore destroyed before it.
    QueueStandIn m_standIn;
};

// A run that failed as it should: its code, and one line on stderr holding text (a usage error:
// then the line that points to --help).
void expectFailure(const ProgramResult &result, int code, const QString &text)
{
    EXPECT_EQ(result.exitCode, code) << result.standardError.toStdString();
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.standardOutput, u""_s);
    EXPECT_TRUE(result.standardError.startsWith(u"parcelwick-sendmail: "_s)) << result.standardError.toStdString();
    const QString hint = u"Try 'parcelwick-sendmail --help'.\n"_s;
    // Compares two truth values: the hint must be there for EX_USAGE and must be absent for any
    // other code.
    EXPECT_EQ(result.standardError.endsWith(hint), code == EX_USAGE) << result.standardError.toStdString();
    // Counting the line breaks shows that a reason of several lines was joined into one.
    EXPECT_EQ(result.standardError.count(u'\n'), code == EX_USAGE ? 2 : 1) << result.standardError.toStdString();
    EXPECT_TRUE(result.standardError.contains(text)) << result.standardError.toStdString();
}
} // namespace

// Each case gives the program its arguments and standard input and states the one call that must
// result. Where the message field equals the input, nothing may be changed, not even the Bcc:
// field or the line ends.
TEST_F(sendmailRun, TheMessageArrivesByteForByteWithItsEnvelope)
{
    struct Case {
        const char *name;
        QStringList arguments;
        QByteArray input;
        QByteArray message; // what QueueRawMail should receive
        QString sender;
        QStringList recipients;
    };
    // Gathers what a careless reader would alter: a folded To: field, a comma inside a quoted
    // name, a group without members, bytes that are not UTF-8, a lone dot, a line with two leading
    // dots, a NUL and a bare LF. It is an array, so that sizeof gives its full length.
    static const char rawBytes[] = "From: Ann <ann@example.org>\r\n"
                                   "To: Bob <bob@example.org>,\r\n \"Doe, J.\" <jd@example.org>\r\n"
                                   "Cc: undisclosed-recipients:;\r\n"
                                   "Bcc: hidden@example.org\r\n"
                                   "Subject: caf\xc3\xa9 \xff\xfe\r\n"
                                   "\r\n"
                                   "line\r\n.\r\n..stuffed\r\n\x80\0 8-bit\nbare LF\n";
    // The length is passed because the text holds a NUL, at which a plain C string would end. The
    // 1 taken off is the terminator that the compiler adds.
    const QByteArray raw(rawBytes, sizeof rawBytes - 1);
    const std::vector<Case> cases = {
        {"-t -i: header and arguments, each address once",
         {u"-t"_s, u"-i"_s, u"-f"_s, u"ann@example.org"_s, u"BOB@example.org"_s, u"Carl <carl@example.org>"_s},
         raw,
         raw,
         u"ann@example.org"_s,
         {u"BOB@example.org"_s, u"carl@example.org"_s, u"jd@example.org"_s, u"hidden@example.org"_s}},
        {"no -i: the lone dot ends it; -F and -f make the missing From:",
         {u"-FCron Daemon"_s, u"-oem"_s, u"-froot@example.org"_s, u"ops@example.org"_s},
         "Subject: done\n\nbody\n.\nnot part of it\n",
         "From: Cron Daemon <root@example.org>\nSubject: done\n\nbody\n",
         u"root@example.org"_s,
         {u"ops@example.org"_s}},
        {"-F without -f: From: is left to Parcelwick, the user is the envelope sender",
         {u"-FCron Daemon"_s, u"-i"_s, u"-oi"_s, u"-t"_s},
         "To: root\n\n.\n",
         "To: root\n\n.\n",
         QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name),
         {u"root"_s}},
        {"-f \"<>\": no sender at all",
         {u"-f"_s, u"<>"_s, u"ops@example.org"_s},
         "Subject: x\n\nbody\n",
         "Subject: x\n\nbody\n",
         u""_s,
         {u"ops@example.org"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_standIn.calls.clear();
        const ProgramResult result = run(c.arguments, c.input);
        EXPECT_EQ(result.exitCode, EX_OK) << result.standardError.toStdString();
        // The joined text is empty only if both streams are: a successful run prints nothing.
        EXPECT_EQ(result.standardOutput + result.standardError, u""_s);
        // Must stop the test on failure, since the lines below index the first call.
        ASSERT_EQ(m_standIn.calls.size(), 1);
        EXPECT_EQ(m_standIn.calls[0].message, c.message);
        EXPECT_EQ(m_standIn.calls[0].sender, c.sender);
        EXPECT_EQ(m_standIn.calls[0].recipients, c.recipients);
    }
}

// Begins with failures that are found before anything is sent, goes on to refusals by the service,
// and ends with a bus that is dead or has no service on it.
TEST_F(sendmailRun, FailuresEndWithTheirSysexitsCode)
{
    const QByteArray mail("Subject: x\n\nbody\n");
    expectFailure(run({u"-bs"_s}, mail), EX_USAGE, u"-bs (SMTP on standard input) is not offered"_s);
    expectFailure(run({u"-t"_s, u"-bt"_s}, mail), EX_USAGE, u"-bt (test addresses) is not offered"_s);
    // Without -t the header is not searched, and no argument names anyone. The next run has -t,
    // but the mail has no field with recipients.
    expectFailure(run({}, mail), EX_DATAERR, u"no recipient"_s);
    expectFailure(run({u"-t"_s}, mail), EX_DATAERR, u"no recipient"_s);
    expectFailure(run({u"-t"_s}, "To: Ann Smith ann@example.org\n\n"), EX_DATAERR,
                  u"the To: field: \"Ann Smith ann@example.org\" is not an address"_s);
    expectFailure(run({u"a@example.org"_s}, {}), EX_DATAERR, u"the message is empty"_s);
    // Without -i a dot on the first line ends the input at once, so the Subject: line after it is
    // not part of the message.
    expectFailure(run({u"a@example.org"_s}, ".\nSubject: x\n"), EX_DATAERR, u"the message is empty"_s);
    // None of the runs above may have reached the queue.
    EXPECT_TRUE(m_standIn.calls.isEmpty());

    // The refusal holds a line break; the expected text below has a space in its place, which
    // keeps the error on one line.
    m_standIn.refusal = u"The journal cannot be written:\nNo space left on device"_s;
    expectFailure(run({u"a@example.org"_s}, mail), EX_TEMPFAIL,
                  u"Parcelwick could not queue the message: The journal cannot be written: No space left on device"_s);
    // One call for the one refusal: the program does not try again by itself.
    EXPECT_EQ(m_standIn.calls.size(), 1);
    // From here on the refusal has another name, and the exit code turns from "try again later"
    // into the permanent "no such user".
    m_standIn.refusalName = QString::fromLatin1(AutomationBus::ErrorNoSuchUser);
    m_standIn.refusal = u"No such local recipient: backup"_s;
    expectFailure(run({u"backup"_s}, mail), EX_NOUSER, u"No such local recipient: backup"_s);
    // The machine's Parcelwick refuses a user over their limit with the name the bus uses for
    // its own limits: the refusal is Parcelwick's all the same, and says so.
    m_standIn.refusalName = u"org.freedesktop.DBus.Error.LimitsExceeded"_s;
    m_standIn.refusal = u"You have 2 messages queued, the most the machine's Parcelwick keeps for one user ([System] "
                        u"MaxQueuedPerUser); nothing was stored"_s;
    const ProgramResult limited = run({u"a@example.org"_s}, mail);
    expectFailure(limited, EX_TEMPFAIL,
                  u"Parcelwick refused the message: org.freedesktop.DBus.Error.LimitsExceeded: You have 2 messages "
                  u"queued"_s);
    EXPECT_FALSE(limited.standardError.contains(u"bus refused"_s)) << limited.standardError.toStdString();

    QTemporaryDir scratch;
    QProcessEnvironment deadBus = m_bus.environment();
    // Nothing creates "gone" in the new folder, so there is no socket to connect to.
    deadBus.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + scratch.filePath(u"gone"_s));
    expectFailure(run({u"a@example.org"_s}, mail, deadBus), EX_TEMPFAIL, u"cannot reach the D-Bus session bus"_s);

    // This bus runs, but nobody owns the service's name on it. The error must differ from that of
    // an unreachable bus.
    PrivateBus emptyBus;
    ASSERT_TRUE(emptyBus.isRunning());
    expectFailure(run({u"a@example.org"_s}, mail, emptyBus.environment()), EX_TEMPFAIL,
                  u"Parcelwick is not running and not registered for D-Bus activation"_s);
}

TEST_F(sendmailRun, A25MegabyteMessageGoesInOneCallAndTheBusLimitIsNamed)
{
    // Bytes of every value, with a CR LF after each 77.
    const auto message = [](int size) {
        QByteArray bytes("To: a@example.org\r\nSubject: large\r\n\r\n");
        bytes.reserve(size);
        // In each round of 79 values, 0 to 76 give a data byte, 77 gives the CR and 78 the LF.
        // Since 7 is odd, value * 7 % 256 passes through all 256 byte values: 36 gives 252 and 37
        // gives 3.
        for (unsigned value = 0; bytes.size() < size; ++value)
            bytes.append(value % 79 >= 77 ? (value % 79 == 77 ? '\r' : '\n') : char(value * 7 % 256));
        // The loop already stops at exactly size bytes; this cuts only when size is smaller than
        // the header.
        bytes.truncate(size);
        return bytes;
    };
    // 26214400 bytes, below the bus's limit of 33554432. The message of 40 MiB further down is
    // above it.
    const QByteArray large = message(25 * 1024 * 1024);
    const ProgramResult result = run({u"-i"_s, u"-t"_s}, large);
    EXPECT_EQ(result.exitCode, EX_OK) << result.standardError.toStdString();
    ASSERT_EQ(m_standIn.calls.size(), 1);
    EXPECT_EQ(m_standIn.calls[0].message.size(), large.size());
    // Compared within EXPECT_TRUE, so a failure does not list the contents; the size check above
    // already shows a message that was cut short.
    EXPECT_TRUE(m_standIn.calls[0].message == large);
    EXPECT_EQ(m_standIn.calls[0].recipients, QStringList{u"a@example.org"_s});

    // The test bus has dbus-daemon's own limit of 32 MiB a message; it drops a client that sends
    // more, giving no reason.
    expectFailure(run({u"-i"_s, u"-t"_s}, message(40 * 1024 * 1024)), EX_TEMPFAIL,
                  u"the message of 41943040 bytes may be larger than the bus accepts"_s);
    EXPECT_EQ(m_standIn.calls.size(), 1);
}

// newaliases (-bi) names an aliases file it may not read with the reason: a file or a folder on
// its way closed to the user is "Permission denied", whatever the user may see of it. It reads
// only a regular file of at most 4 MiB, as the server does, so a FIFO or a device in the place of
// the file (or of parcelwick.ini, which names it) ends the check at once.
TEST(sendmailAliases, AFileThatCannotBeReadIsNamedWithTheReason)
{
    QTemporaryDir dir;
    // QTemporaryDir makes its folder for the owner alone. Other users must be able to enter it, or
    // a case could fail here instead of at its own obstacle.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::ExeOther));
    // Mode 0705, given to each case's folder before the run and again after it.
    const QFile::Permissions open =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    // Sets the mode explicitly, so the umask does not matter. Others may read the file, so a case
    // that is about type or size is not refused for its permissions.
    const auto write = [](const QString &path, const QByteArray &text) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        EXPECT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    };
    // No process opens the FIFO for writing, so a plain blocking open for reading would wait
    // forever.
    const auto fifo = [](const QString &path) { EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0); };
    // Each case makes its folder and says which file is named, and how.
    const struct {
        const char *name;
        // Prepares the folder and returns the path that the error must name, which need not lie in
        // that folder.
        std::function<QString(const QString &folder)> make;
        QString says;
    } cases[] = {
        {"a closed file",
         [&](const QString &folder) {
             write(folder + u"/aliases"_s, "root: admin@example.org\n");
             // Mode 0000 denies reading even to the file's owner.
             EXPECT_TRUE(QFile::setPermissions(folder + u"/aliases"_s, QFile::Permissions()));
             return folder + u"/aliases"_s;
         },
         u"cannot be read: Permission denied"_s},
        {"a closed folder",
         [&](const QString &folder) {
             write(folder + u"/aliases"_s, "root: admin@example.org\n");
             // Without the execute bit no name in the folder can be looked up, although the file
             // itself is readable. The file has to be written before this.
             EXPECT_TRUE(QFile::setPermissions(folder, QFile::WriteOwner));
             return folder + u"/aliases"_s;
         },
         u"cannot be read: Permission denied"_s},
        {"a folder in its place",
         [&](const QString &folder) {
             EXPECT_TRUE(QDir().mkpath(folder + u"/aliases"_s));
             return folder + u"/aliases"_s;
         },
         u"cannot be read: not a regular file (a folder)"_s},
        {"a FIFO in its place",
         [&](const QString &folder) {
             fifo(folder + u"/aliases"_s);
             return folder + u"/aliases"_s;
         },
         u"cannot be read: not a regular file (a FIFO)"_s},
        {"/dev/zero named in parcelwick.ini",
         [&](const QString &folder) {
             // A device such as /dev/zero has no end, so reading it to the end would never finish.
             write(folder + u"/parcelwick.ini"_s, "[Sendmail]\nAliases=/dev/zero\n");
             return u"/dev/zero"_s;
         },
         u"cannot be read: not a regular file (a device)"_s},
        {"a file over 4 MiB",
         [&](const QString &folder) {
             // The first line has 24 bytes, so the file is 24 bytes over the limit of 4194304.
             write(folder + u"/aliases"_s, "root: admin@example.org\n" + QByteArray(4 * 1024 * 1024, '#'));
             return folder + u"/aliases"_s;
         },
         u"cannot be read: larger than 4 MiB"_s},
        {"a FIFO for parcelwick.ini",
         [&](const QString &folder) {
             fifo(folder + u"/parcelwick.ini"_s);
             return folder + u"/parcelwick.ini"_s;
         },
         u"cannot be read: not a regular file (a FIFO)"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A slash in the case's name would be taken as a path separator, so "/dev/zero named..."
        // becomes "_dev_zero named...".
        const QString folder = dir.filePath(QString::fromLatin1(c.name).replace(u'/', u'_'));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QFile::setPermissions(folder, open));
        const QString named = c.make(folder);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"PARCELWICK_HOME"_s, folder);
        env.remove(u"LANGUAGE"_s); // the system's reason in English
        env.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
        // Root may read files whatever their mode, so the closed file and the closed folder would
        // not be refused to a privileged process.
        const ProgramResult result = runUnprivileged(QStringLiteral(PARCELWICK_SENDMAIL_BIN), {u"-bi"_s}, env);
        QFile::setPermissions(folder, open); // for the folder's removal
        // Catches a program that waits on the FIFO or keeps reading the device.
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, EX_NOINPUT) << result.standardError.toStdString();
        // Joins the path and the reason, so that the right reason for the wrong file does not
        // pass.
        EXPECT_TRUE(result.standardError.contains(u"parcelwick-sendmail: "_s + named + u": "_s + c.says))
            << result.standardError.toStdString();
    }
}
