#include "automation/MessageSender.h"
#include "automation/Caller.h"
#include "automation/Identifiers.h"
#include "automation/LiveObjects.h"
#include "automation/QueueEntry.h"
#include "channels/QueuedMessage.h"
#include "config/IniFile.h"
#include "config/SmtpAccounts.h"
#include "presentation/Prompter.h"
#include "queue/MessageProvider.h"

#include "support/BusSignals.h"
#include "support/FailingFlushes.h"
#include "support/Files.h"
#include "support/PrivateBus.h"
#include "support/SendOutcome.h"
#include "support/SmtpSink.h"
#include "support/TestAccount.h"
#include "support/Wait.h"

#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <grp.h>
#include <pwd.h>

using namespace parcelwick::automation;
using namespace parcelwick::channels;
using namespace parcelwick::config;
using namespace parcelwick::presentation;
using namespace parcelwick::core;
using namespace parcelwick::protocol;
using namespace parcelwick::queue;

using namespace Qt::StringLiterals;

namespace {
class AutomationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(server.isConnected());
        ASSERT_TRUE(server.registerVirtualObject(Automation::ObjectPath, &sender));
    }

    // Calls a method of the automation object from the named client connection and waits.
    QDBusMessage call(const QString &client, const QString &method, const QVariantList &args,
                      const QString &interface = Automation::InterfaceName)
    {
        QDBusConnection connection = bus.connect(client);
        QDBusMessage message =
            QDBusMessage::createMethodCall(server.baseService(), Automation::ObjectPath, interface, method);
        message.setArguments(args);
        QDBusPendingCallWatcher watcher(connection.asyncCall(message, ProcessWaitMs));
        EXPECT_TRUE(waitFor([&] { return watcher.isFinished(); }));
        return watcher.reply();
    }

    QTemporaryDir dir;
    ConsolePrompter prompter;
    PrivateBus bus;
    QDBusConnection server = bus.connect(u"server"_s);
    TMessageProvider provider{dir.path(), prompter};
    LiveObjects live{server};
    TMessageSender sender{provider, live, server};
};

// ListQueue's answer as "id kind recipient subject attempts" lines.
QStringList listed(const QDBusMessage &reply)
{
    QStringList out;
    for (const QueueEntry &e : qdbus_cast<QList<QueueEntry>>(reply.arguments().value(0)))
        out << u"%1 %2 %3 %4 %5"_s.arg(e.id).arg(e.kind).arg(e.recipient, e.subject).arg(e.attempts);
    return out;
}
} // namespace

TEST_F(AutomationTest, EachMethodQueuesItsRow)
{
    // Attachments by path must be files the caller can read when they are named.
    QTemporaryDir files;
    const QString pdf = files.filePath(u"a.pdf"_s);
    const QString png = files.filePath(u"b.png"_s);
    ASSERT_TRUE(writeFile(pdf, "%PDF") && writeFile(png, "PNG"));
    const struct {
        QString method;
        QVariantList args;
        int typ;
        QString tresc, adresat, temat, attachments;
    } cases[] = {
        {u"PutSMS"_s, {u"+48600100200"_s, u"Hello"_s}, 1, u"Hello"_s, u"+48600100200"_s, {}, {}},
        {u"PutMail"_s,
         {u"ann@example.com"_s, u"Subject"_s, u"<b>Body</b>"_s},
         0,
         u"<b>Body</b>"_s,
         u"ann@example.com"_s,
         u"Subject"_s,
         {}},
        {u"PutExtMail"_s,
         {u"bob@example.com"_s, u"Files"_s, u"See"_s, QString(pdf + u';' + png)},
         2,
         u"See"_s,
         u"bob@example.com"_s,
         u"Files"_s,
         pdf + u';' + png},
        {u"PutSMS"_s, {QString(), QString()}, 1, {}, {}, {}, {}},
        {u"PutExtMail"_s, {u"c@example.com"_s, u"S"_s, u"B"_s, QString()}, 2, u"B"_s, u"c@example.com"_s, u"S"_s, {}},
    };
    for (const auto &c : cases) {
        const QDBusMessage reply = call(u"client"_s, c.method, c.args);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        const QueueTable &table = provider.msgTable();
        const QueueRow &row = table.row(table.rowCount() - 1);
        EXPECT_EQ(row.typ, c.typ);
        EXPECT_EQ(row.status, 0);
        EXPECT_EQ(QString::fromUtf8(row.tresc), c.tresc);
        EXPECT_EQ(QString::fromUtf8(row.adresat), c.adresat);
        EXPECT_EQ(QString::fromUtf8(row.temat), c.temat);
        EXPECT_EQ(QString::fromUtf8(row.attachments), c.attachments);
        EXPECT_EQ(table.cursor(), 0);
    }
    EXPECT_EQ(provider.msgTable().rowCount(), int(std::size(cases)));
}

TEST_F(AutomationTest, MalformedCallsAreRefusedAndNotCounted)
{
    const QDBusMessage wrongArgs = call(u"client"_s, u"PutMail"_s, {u"only"_s, u"two"_s});
    EXPECT_EQ(wrongArgs.errorName(), u"org.freedesktop.DBus.Error.InvalidArgs"_s);
    const QDBusMessage wrongType = call(u"client"_s, u"PutSMS"_s, {u"1"_s, 2});
    EXPECT_EQ(wrongType.errorName(), u"org.freedesktop.DBus.Error.InvalidArgs"_s);
    const QDBusMessage unknown = call(u"client"_s, u"Delete"_s, {});
    EXPECT_EQ(unknown.errorName(), u"org.freedesktop.DBus.Error.UnknownMethod"_s);
    EXPECT_EQ(provider.msgTable().rowCount(), 0);
    EXPECT_EQ(live.count(), 0);
}

TEST_F(AutomationTest, ClientsCountUntilTheyLeaveTheBus)
{
    ASSERT_EQ(call(u"one"_s, u"PutSMS"_s, {u"1"_s, u"a"_s}).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(call(u"one"_s, u"PutSMS"_s, {u"1"_s, u"b"_s}).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(call(u"two"_s, u"PutSMS"_s, {u"2"_s, u"c"_s}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(live.count(), 2);

    // Introspection is not a use of the object.
    QDBusConnection three = bus.connect(u"three"_s);
    QDBusMessage introspect = QDBusMessage::createMethodCall(server.baseService(), Automation::ObjectPath,
                                                             u"org.freedesktop.DBus.Introspectable"_s, u"Introspect"_s);
    QDBusPendingCallWatcher watcher(three.asyncCall(introspect, ProcessWaitMs));
    ASSERT_TRUE(waitFor([&] { return watcher.isFinished(); }));
    const QString xml = watcher.reply().arguments().value(0).toString();
    EXPECT_TRUE(xml.contains(u"{203C281F-D41C-4F4C-9DBE-4660C082FFBF}"_s));
    EXPECT_TRUE(xml.contains(u"<arg name=\"AAttachments\" type=\"s\" direction=\"in\"/>"_s));
    EXPECT_TRUE(xml.contains(u"<interface name=\"Parcelwick.IMessageQueue\">"_s));
    EXPECT_EQ(live.count(), 2);

    bus.disconnect(u"one"_s);
    EXPECT_TRUE(waitFor([&] { return live.count() == 1; }));
    bus.disconnect(u"two"_s);
    EXPECT_TRUE(waitFor([&] { return live.count() == 0; }));
}

TEST_F(AutomationTest, RowThatCannotBeStoredIsAnsweredWithAnError)
{
    QDBusMessage reply;
    {
        const FileSizeLimit full(0);
        reply = call(u"client"_s, u"PutMail"_s, {u"a@b.c"_s, u"S"_s, u"B"_s});
    }

    EXPECT_EQ(reply.errorName(), u"Parcelwick.Error.Failed"_s);
    EXPECT_TRUE(reply.errorMessage().contains(u"PWTable.journal"_s)) << reply.errorMessage().toStdString();
    EXPECT_EQ(provider.msgTable().rowCount(), 0);

    EXPECT_EQ(call(u"client"_s, u"PutMail"_s, {u"a@b.c"_s, u"S"_s, u"B"_s}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(provider.msgTable().rowCount(), 1);
}

// A call answered with an error never leads to a delivery: its row leaves the queue before the
// answer, and the queue file is written anew before another call is taken.
TEST_F(AutomationTest, AFailedFlushAnswersWithAnErrorAndTheRowIsGoneForGood)
{
    ASSERT_EQ(call(u"client"_s, u"PutSMS"_s, {u"600100100"_s, u"kept"_s}).type(), QDBusMessage::ReplyMessage);
    {
        const FailingFlushes failing;
        const QDBusMessage refused = call(u"client"_s, u"PutSMS"_s, {u"600100200"_s, u"refused"_s});
        EXPECT_EQ(refused.errorName(), u"Parcelwick.Error.Failed"_s);
        EXPECT_TRUE(refused.errorMessage().contains(u"cannot be flushed"_s)) << refused.errorMessage().toStdString();
        ASSERT_EQ(provider.msgTable().rowCount(), 1);
        EXPECT_EQ(provider.msgTable().row(0).adresat, "600100100");

        // While the queue file cannot be written again, every call is refused with the reason.
        const QDBusMessage again = call(u"client"_s, u"PutSMS"_s, {u"600100300"_s, u"refused too"_s});
        EXPECT_EQ(again.errorName(), u"Parcelwick.Error.Failed"_s);
        EXPECT_TRUE(again.errorMessage().contains(u"no change is accepted"_s)) << again.errorMessage().toStdString();
        EXPECT_EQ(provider.msgTable().rowCount(), 1);
    }
    ASSERT_EQ(call(u"client"_s, u"PutSMS"_s, {u"600100400"_s, u"after"_s}).type(), QDBusMessage::ReplyMessage);

    // What the disk holds is what the callers were told.
    // (A copy of the files, read as the next start would, while this provider runs on.)
    QStringList stored;
    QDir().mkpath(dir.filePath(u"copy"_s));
    for (const QString &name : {u"PWTable.dat"_s, u"PWTable.journal"_s})
        QFile::copy(dir.filePath(name), dir.filePath(u"copy/"_s + name));
    ConsolePrompter quiet;
    TMessageProvider restarted(dir.filePath(u"copy"_s), quiet);
    for (const QueueRow &row : restarted.msgTable().rows())
        stored << QString::fromUtf8(row.adresat);
    EXPECT_EQ(stored, (QStringList{u"600100100"_s, u"600100400"_s}));
}

// The queue's interface answers with the new message's ID once its row is stored, carries
// attachment paths that hold ';', and announces every stored message, whichever interface
// queued it; a message the disk refused is answered with an error and never announced.
TEST_F(AutomationTest, QueueCallsAnswerWithTheIdAndAnnounceWhatIsStored)
{
    QDBusConnection watcher = bus.connect(u"watcher"_s);
    BusSignals events(watcher, Automation::ObjectPath, Automation::QueueInterfaceName);
    const auto queue = [&](const QString &method, const QVariantList &args) {
        return call(u"client"_s, method, args, Automation::QueueInterfaceName);
    };
    QTemporaryDir files;
    const QStringList paths = {files.filePath(u"report;final.pdf"_s), files.filePath(u"b.png"_s)};
    for (const QString &path : paths)
        ASSERT_TRUE(writeFile(path, "x"));

    const QDBusMessage mail = queue(u"QueueMail"_s, {u"ann@example.com"_s, u"Files"_s, u"<p>x</p>"_s, paths});
    ASSERT_EQ(mail.type(), QDBusMessage::ReplyMessage) << mail.errorMessage().toStdString();
    EXPECT_EQ(mail.signature(), u"x"_s);
    EXPECT_EQ(mail.arguments().at(0).toLongLong(), 1);
    EXPECT_EQ(queue(u"QueueSMS"_s, {u"+48600100200"_s, u"Hi"_s}).arguments().value(0).toLongLong(), 2);
    EXPECT_EQ(queue(u"QueueMail"_s, {u"bob@example.com"_s, u"Plain"_s, u"B"_s, QStringList()})
                  .arguments()
                  .value(0)
                  .toLongLong(),
              3);
    ASSERT_EQ(call(u"client"_s, u"PutSMS"_s, {u"600"_s, u"old call"_s}).type(), QDBusMessage::ReplyMessage);

    const QueueTable &table = provider.msgTable();
    ASSERT_EQ(table.rowCount(), 4);
    EXPECT_EQ(queuedMessage(table.row(0)).attachments, paths);
    EXPECT_EQ(table.row(0).typ, int(MsgKind::EmailWithAttachments));
    EXPECT_EQ(table.row(2).typ, int(MsgKind::Email));
    EXPECT_EQ(listed(queue(u"ListQueue"_s, {})),
              (QStringList{u"1 2 ann@example.com Files 0"_s, u"2 1 +48600100200  0"_s, u"3 0 bob@example.com Plain 0"_s,
                           u"4 1 600  0"_s}));

    // Refused whole rather than cut to a list that names other files.
    const QDBusMessage tooLong = queue(
        u"QueueMail"_s, {u"c@example.com"_s, u"S"_s, u"B"_s, QStringList{QString(600, u'a'), QString(600, u'b')}});
    EXPECT_EQ(tooLong.errorName(), u"Parcelwick.Error.Failed"_s);
    EXPECT_TRUE(tooLong.errorMessage().contains(u"at most 1024"_s)) << tooLong.errorMessage().toStdString();
    const QDBusMessage wrongArgs = queue(u"QueueMail"_s, {u"c@example.com"_s, u"S"_s, u"B"_s, u"/tmp/a"_s});
    EXPECT_EQ(wrongArgs.errorName(), u"org.freedesktop.DBus.Error.InvalidArgs"_s);
    {
        const FailingFlushes failing;
        EXPECT_EQ(queue(u"QueueSMS"_s, {u"601"_s, u"refused"_s}).errorName(), u"Parcelwick.Error.Failed"_s);
    }
    EXPECT_EQ(table.rowCount(), 4);

    ASSERT_TRUE(waitFor([&] { return events.received.size() >= 4; }));
    QCoreApplication::processEvents(); // a fifth would have come with the others
    EXPECT_EQ(events.summary(), (QStringList{u"MessageQueued(1)"_s, u"MessageQueued(2)"_s, u"MessageQueued(3)"_s,
                                             u"MessageQueued(4)"_s}));

    const QDBusMessage unknown = queue(u"GetMessage"_s, {qint64(99)});
    ASSERT_EQ(unknown.type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(qdbus_cast<QVariantMap>(unknown.arguments().at(0)), (QVariantMap{{u"state"_s, u"unknown"_s}}));
}

// A list of addresses that takes exactly bytes bytes; the last address fills it up.
QString recipientList(int bytes)
{
    QString list;
    for (int i = 0; list.size() + 40 < bytes; ++i)
        list += u"user%1@example.com, "_s.arg(i);
    const QString domain = u"@example.company.org"_s;
    return list + QString(bytes - list.size() - domain.size(), u'z') + domain;
}

// What the queue would cut, a recipient field or number holding a control character (CR and LF
// could end a command or header line), and envelope addresses that could never be sent are
// refused at the call with the reason and nothing is stored, on either interface; what fits is
// stored whole, addresses outside ASCII too.
TEST_F(AutomationTest, RecipientsThatWouldBeCutAndEnvelopesThatCannotBeSentAreRefused)
{
    const QString queueIf = Automation::QueueInterfaceName;
    const QString senderIf = Automation::InterfaceName;
    const QByteArray raw = "Subject: x\r\n\r\nbody\r\n";
    const auto rawMail = [&](const QString &from, const QStringList &recipients) {
        return QVariantList{raw, from, recipients};
    };
    const QString tooLong = recipientList(140);
    const QString tooLongNote = u"the recipient field is 140 bytes; at most 128 fit"_s;
    const QString wide = QString(58, u'ż') + u"@a.example"_s;     // 126 bytes in 68 characters
    const QString wider = QString(58, u'ż') + u"@abcd.example"_s; // 129 bytes
    const struct {
        QString interface, method;
        QVariantList args;
        QString refusal; // a part of the error text; empty: stored
    } cases[] = {
        {senderIf, u"PutMail"_s, {tooLong, u"S"_s, u"B"_s}, tooLongNote},
        {senderIf, u"PutExtMail"_s, {tooLong, u"S"_s, u"B"_s, u"/tmp/a.pdf"_s}, tooLongNote},
        {queueIf, u"QueueMail"_s, {tooLong, u"S"_s, u"B"_s, QStringList()}, tooLongNote},
        {queueIf, u"QueueMail"_s, {wider, u"S"_s, u"B"_s, QStringList()}, u"is 129 bytes; at most 128"_s},
        {senderIf, u"PutSMS"_s, {QString(129, u'1'), u"T"_s}, u"the number is 129 bytes; at most 128 fit"_s},
        {queueIf, u"QueueSMS"_s, {u"600\n100"_s, u"T"_s}, u"the number \"600\\x0a100\" holds a control character"_s},
        {senderIf,
         u"PutSMS"_s,
         {u"600100200\r\n"_s, u"T"_s},
         u"the number \"600100200\\x0d\\x0a\" holds a control character"_s},
        {senderIf,
         u"PutMail"_s,
         {u"ann@example.com\r\nRCPT TO:<eve@example.com>"_s, u"S"_s, u"B"_s},
         u"the recipient field \"ann@example.com\\x0d\\x0aRCPT TO:<eve@example.com>\" holds a control character"_s},
        {senderIf, u"PutMail"_s, {u"Ann <ann@example.com>\n"_s, u"S"_s, u"B"_s}, u"holds a control character"_s},
        {senderIf,
         u"PutExtMail"_s,
         {u"ann@example.com,\r\nbob@example.com"_s, u"S"_s, u"B"_s, u"/tmp/a.pdf"_s},
         u"holds a control character"_s},
        {senderIf,
         u"PutExtMail"_s,
         {u"ann@exa\tmple.com"_s, u"S"_s, u"B"_s, u"/tmp/a.pdf"_s},
         u"\"ann@exa\\x09mple.com\" holds a control character"_s},
        {queueIf,
         u"QueueMail"_s,
         {u"ann@example.com\r\n"_s, u"S"_s, u"B"_s, QStringList()},
         u"holds a control character"_s},
        {senderIf, u"PutMail"_s, {u"J\u00f6rg <j\u00f6rg@b\u00fccher.example>"_s, u"S"_s, u"B"_s}, {}},
        {senderIf, u"PutMail"_s, {recipientList(128), u"S"_s, u"B"_s}, {}},
        {queueIf, u"QueueMail"_s, {recipientList(128), u"S"_s, u"B"_s, QStringList()}, {}},
        {queueIf, u"QueueMail"_s, {wide, u"S"_s, u"B"_s, QStringList()}, {}},
        {queueIf, u"QueueSMS"_s, {QString(128, u'1'), u"T"_s}, {}},

        {queueIf, u"QueueRawMail"_s, rawMail({}, {u"ann@example.com\r\nRSET"_s}), u"holds a control character"_s},
        {queueIf, u"QueueRawMail"_s, rawMail({}, {u"ann@example.com\n"_s}), u"holds a control character"_s},
        {queueIf, u"QueueRawMail"_s, rawMail({}, {u"ann@exa\x1b[2Jmple.com"_s}), u"holds a control character"_s},
        {queueIf, u"QueueRawMail"_s, rawMail({}, {u"ann@example.com"_s, u"bob @example.com"_s}),
         u"the envelope recipient \"bob @example.com\" holds a blank outside a quoted local part"_s},
        {queueIf, u"QueueRawMail"_s, rawMail({}, {u"\"a b\"@example.com x"_s}), u"holds a blank"_s},
        {queueIf, u"QueueRawMail"_s, rawMail({}, {u"<ann@example.com>"_s}), u"holds \"<\" or \">\""_s},
        {queueIf, u"QueueRawMail"_s, rawMail(u"me@example.com\r"_s, {u"ann@example.com"_s}),
         u"the envelope sender \"me@example.com\\x0d\" holds a control character"_s},
        {queueIf, u"QueueRawMail"_s, rawMail(u"me @example.com"_s, {u"ann@example.com"_s}), u"holds a blank"_s},
        {queueIf, u"QueueRawMail"_s, rawMail({}, {u"\"a b\"@example.com"_s}), {}},
        {queueIf, u"QueueRawMail"_s, rawMail(u"\"me too\"@example.com"_s, {u"ann@example.com"_s}), {}},
        // A name of this machine that no aliases file resolves: nowhere to send it.
        {queueIf, u"QueueRawMail"_s, rawMail({}, {u"ann@example.com"_s, u"root"_s}),
         u"No such local recipient: root"_s},
        {senderIf, u"PutMail"_s, {u"Admin <root@localhost>"_s, u"S"_s, u"B"_s}, u"No such local recipient: root"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString(c.method + u' ' + c.args.value(0).toString()).toStdString());
        const int before = provider.msgTable().rowCount();
        const QDBusMessage reply = call(u"client"_s, c.method, c.args, c.interface);
        if (c.refusal.isEmpty()) {
            ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
            ASSERT_EQ(provider.msgTable().rowCount(), before + 1);
            if (c.method != u"QueueRawMail") {
                EXPECT_EQ(provider.msgTable().row(before).adresat, c.args.value(0).toString().toUtf8());
            }
        } else {
            EXPECT_EQ(reply.errorName(), c.refusal.startsWith(u"No such local recipient"_s)
                                             ? u"Parcelwick.Error.NoSuchUser"_s
                                             : u"Parcelwick.Error.Failed"_s);
            EXPECT_TRUE(reply.errorMessage().contains(c.refusal)) << reply.errorMessage().toStdString();
            EXPECT_EQ(provider.msgTable().rowCount(), before);
        }
    }
}

// A message deleted from the window is announced and remembered as deleted.
TEST_F(AutomationTest, ADeletedMessageIsAnnouncedAndRemembered)
{
    QDBusConnection watcher = bus.connect(u"watcher"_s);
    BusSignals events(watcher, Automation::ObjectPath, Automation::QueueInterfaceName);
    const QDBusMessage queued = call(u"client"_s, u"QueueSMS"_s, {u"600"_s, u"bye"_s}, Automation::QueueInterfaceName);
    ASSERT_EQ(queued.type(), QDBusMessage::ReplyMessage);
    provider.DeleteCurrentMsg(false);

    ASSERT_TRUE(waitFor([&] { return events.received.size() >= 2; }));
    EXPECT_EQ(events.summary(), (QStringList{u"MessageQueued(1)"_s, u"MessageDeleted(1)"_s}));
    const QVariantMap info = qdbus_cast<QVariantMap>(
        call(u"client"_s, u"GetMessage"_s, {qint64(1)}, Automation::QueueInterfaceName).arguments().value(0));
    EXPECT_EQ(info.value(u"state"_s), u"deleted"_s);
    EXPECT_EQ(info.value(u"kind"_s), u"sms"_s);
    EXPECT_EQ(info.value(u"recipient"_s), u"600"_s);
    EXPECT_TRUE(info.contains(u"queued_at"_s));
    EXPECT_TRUE(info.contains(u"finished_at"_s));
}

// A held message is let go by Release and removed by Delete; both refuse an ID that is not
// queued, Release also one that is not held.
TEST_F(AutomationTest, HeldMessagesAreReleasedOrDeletedById)
{
    QDBusConnection watcher = bus.connect(u"watcher"_s);
    BusSignals events(watcher, Automation::ObjectPath, Automation::QueueInterfaceName);
    const auto queue = [&](const QString &method, const QVariantList &args) {
        return call(u"client"_s, method, args, Automation::QueueInterfaceName);
    };
    ASSERT_EQ(queue(u"QueueSMS"_s, {u"600"_s, u"one"_s}).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(queue(u"QueueSMS"_s, {u"601"_s, u"two"_s}).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(provider.holdMessage(1, u"550 no such number"_s));

    const QVariantMap held = qdbus_cast<QVariantMap>(queue(u"GetMessage"_s, {qint64(1)}).arguments().value(0));
    EXPECT_EQ(held.value(u"state"_s), u"held"_s);
    EXPECT_EQ(held.value(u"hold_reason"_s), u"550 no such number"_s);

    EXPECT_EQ(queue(u"Release"_s, {qint64(1)}).type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(provider.msgTable().row(0).held);
    const QDBusMessage notHeld = queue(u"Release"_s, {qint64(1)});
    EXPECT_EQ(notHeld.errorName(), u"Parcelwick.Error.Failed"_s);
    EXPECT_EQ(notHeld.errorMessage(), u"Message 1 is not held"_s);
    EXPECT_EQ(queue(u"Delete"_s, {qint64(2)}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(queue(u"Delete"_s, {qint64(2)}).errorMessage(), u"Message 2 is not in the queue"_s);
    EXPECT_EQ(queueSummary(provider.msgTable()), QStringList{u"600:0"_s});

    ASSERT_TRUE(waitFor([&] { return events.received.size() >= 4; }));
    EXPECT_EQ(events.summary(), (QStringList{u"MessageQueued(1)"_s, u"MessageQueued(2)"_s,
                                             u"MessageHeld(1, 550 no such number)"_s, u"MessageDeleted(2)"_s}));
    // The held state and its reason survive a restart (the journal), and so does the release.
    ConsolePrompter quiet;
    ASSERT_TRUE(provider.holdMessage(1, u"again"_s));
    QDir().mkpath(dir.filePath(u"copy"_s));
    for (const QString &name : {u"PWTable.dat"_s, u"PWTable.journal"_s})
        QFile::copy(dir.filePath(name), dir.filePath(u"copy/"_s + name));
    TMessageProvider restarted(dir.filePath(u"copy"_s), quiet);
    ASSERT_EQ(restarted.msgTable().rowCount(), 1);
    EXPECT_TRUE(restarted.msgTable().row(0).held);
    EXPECT_EQ(restarted.msgTable().row(0).holdReason, "again");
}

// While a delivery waits for the server's answer to its message, that message can be neither
// deleted nor released: both are refused and change nothing, and the delivery ends as the server
// says. Once the attempt has ended, a Delete acts as always.
TEST_F(AutomationTest, TheMessageBeingSentIsNeitherDeletedNorReleasedUntilItsAttemptEnds)
{
    SmtpSink sink;
    configureTestAccount(dir.path(), u"127.0.0.1"_s, sink.serverPort());
    chooseChannels(dir.path(), mailSMTP, smsNONE);
    provider.reloadSettings();
    provider.setSenderTimeouts({{10000, 10000}, {10000, 10000}});
    QDBusConnection watcher = bus.connect(u"watcher"_s);
    BusSignals events(watcher, Automation::ObjectPath, Automation::QueueInterfaceName);
    const auto queue = [&](const QString &method, const QVariantList &args) {
        return call(u"client"_s, method, args, Automation::QueueInterfaceName);
    };
    const auto state = [&](qint64 id) {
        return qdbus_cast<QVariantMap>(queue(u"GetMessage"_s, {id}).arguments().value(0)).value(u"state"_s).toString();
    };
    const QString beingSent = u"the message is being sent; try again when the attempt has ended"_s;

    for (const bool serverAccepts : {true, false}) {
        SCOPED_TRACE(serverAccepts ? "accepted" : "connection dropped");
        const qint64 id = queue(u"QueueMail"_s, {u"ann@example.com"_s, u"S"_s, u"<p>x</p>"_s, QStringList()})
                              .arguments()
                              .value(0)
                              .toLongLong();
        ASSERT_GT(id, 0);
        sink.holdMessages = true;
        sink.onHeld = [&] {
            EXPECT_EQ(state(id), u"sending"_s);
            for (const QString &method : {u"Delete"_s, u"Release"_s}) {
                const QDBusMessage refused = queue(method, {id});
                EXPECT_EQ(refused.errorName(), u"Parcelwick.Error.Failed"_s) << method.toStdString();
                EXPECT_EQ(refused.errorMessage(), beingSent) << method.toStdString();
            }
            EXPECT_EQ(queueSummary(provider.msgTable()), QStringList{u"ann@example.com:0"_s});
            EXPECT_EQ(state(id), u"sending"_s);
            QTimer::singleShot(0, [&] { serverAccepts ? sink.release() : sink.dropHeld(); });
        };
        provider.SendTimerTick();
        ASSERT_FALSE(provider.isSending());
        if (serverAccepts) {
            EXPECT_EQ(state(id), u"delivered"_s);
            EXPECT_EQ(sink.received.size(), 1);
            EXPECT_EQ(queue(u"Delete"_s, {id}).errorMessage(), u"Message %1 is not in the queue"_s.arg(id));
        } else {
            EXPECT_EQ(state(id), u"queued"_s);
            EXPECT_EQ(queue(u"Delete"_s, {id}).type(), QDBusMessage::ReplyMessage);
            EXPECT_EQ(state(id), u"deleted"_s);
        }
    }
    EXPECT_TRUE(provider.msgTable().isEmpty());
    ASSERT_TRUE(waitFor([&] { return events.received.size() >= 5; }));
    QCoreApplication::processEvents();
    const QStringList seen = events.summary();
    ASSERT_EQ(seen.size(), 5) << seen.join(u'\n').toStdString();
    EXPECT_EQ(seen.mid(0, 3), (QStringList{u"MessageQueued(1)"_s, u"MessageDelivered(1)"_s, u"MessageQueued(2)"_s}));
    EXPECT_TRUE(seen[3].startsWith(u"AttemptFailed(2, 1, "_s)) << seen[3].toStdString();
    EXPECT_EQ(seen[4], u"MessageDeleted(2)"_s);
}

// A message that went to some of its recipients: GetMessage names who has it, who was refused
// for good with the server's reason (a(ss)), and who waits.
TEST_F(AutomationTest, GetMessageNamesTheRecipientsOfAPartlyDeliveredMessage)
{
    SmtpSink sink;
    sink.refusedRecipients = {"<bob@example.com>"};
    sink.busyRecipients = {"<cy@example.com>"};
    configureTestAccount(dir.path(), u"127.0.0.1"_s, sink.serverPort());
    chooseChannels(dir.path(), mailSMTP, smsNONE);
    provider.reloadSettings();
    provider.setSenderTimeouts({{10000, 10000}, {10000, 10000}});
    const QDBusMessage queued =
        call(u"client"_s, u"QueueMail"_s,
             {u"ann@example.com, bob@example.com, cy@example.com"_s, u"S"_s, u"<p>x</p>"_s, QStringList()},
             Automation::QueueInterfaceName);
    ASSERT_EQ(queued.type(), QDBusMessage::ReplyMessage) << queued.errorMessage().toStdString();
    provider.SendTimerTick();

    const QDBusMessage reply = call(u"client"_s, u"GetMessage"_s, {qint64(1)}, Automation::QueueInterfaceName);
    const QVariantMap info = qdbus_cast<QVariantMap>(reply.arguments().value(0));
    EXPECT_EQ(info.value(u"state"_s), u"queued"_s);
    EXPECT_EQ(info.value(u"delivered_to"_s).toStringList(), QStringList{u"ann@example.com"_s});
    EXPECT_EQ(info.value(u"waiting_for"_s).toStringList(), QStringList{u"cy@example.com"_s});
    const QList<RecipientRefusal> refused = qdbus_cast<QList<RecipientRefusal>>(info.value(u"refused"_s));
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused[0].recipient, u"bob@example.com"_s);
    EXPECT_TRUE(refused[0].reason.startsWith(u"550 5.1.1"_s)) << refused[0].reason.toStdString();
}

// What GetMessage tells of a message that waits: a server's reason whole, also after a NUL in
// it (a bus string ends at one), and the size it will carry, its attachments' files counted.
TEST_F(AutomationTest, GetMessageKeepsTheWholeReasonAndCountsTheAttachments)
{
    SmtpSink sink;
    sink.mailFromReply = QByteArrayLiteral("451 4.3.0 busy\0 try again after 10 minutes");
    configureTestAccount(dir.path(), u"127.0.0.1"_s, sink.serverPort());
    chooseChannels(dir.path(), mailSMTP, smsNONE);
    provider.reloadSettings();
    provider.setSenderTimeouts({{10000, 10000}, {10000, 10000}});
    QTemporaryDir files; // no attachment is read from the data folder
    const QString report = files.filePath(u"report.pdf"_s);
    const QString photo = files.filePath(u"photo.jpg"_s);
    ASSERT_TRUE(writeFile(report, QByteArray(1000, 'r')));
    ASSERT_TRUE(writeFile(photo, QByteArray(2345, 'p')));
    const QDBusMessage queued =
        call(u"client"_s, u"QueueMail"_s, {u"ann@example.com"_s, u"S"_s, u"<p>x</p>"_s, QStringList{report, photo}},
             Automation::QueueInterfaceName);
    ASSERT_EQ(queued.type(), QDBusMessage::ReplyMessage) << queued.errorMessage().toStdString();
    provider.SendTimerTick();

    const auto info = [&] {
        return qdbus_cast<QVariantMap>(
            call(u"client"_s, u"GetMessage"_s, {queued.arguments().value(0)}, Automation::QueueInterfaceName)
                .arguments()
                .value(0));
    };
    const QVariantMap waiting = info();
    EXPECT_TRUE(waiting.value(u"last_error"_s).toString().endsWith(u"busy\\x00 try again after 10 minutes"_s))
        << waiting.value(u"last_error"_s).toString().toStdString();
    const qint64 body = provider.msgTable().row(0).tresc.size();
    EXPECT_EQ(waiting.value(u"size"_s).toLongLong(), body + 1000 + 2345);
    // The files as they stand when asked: the message carries them as they are when it is sent.
    ASSERT_TRUE(writeFile(photo, QByteArray(10, 'p')));
    EXPECT_EQ(info().value(u"size"_s).toLongLong(), body + 1000 + 10);
}

// A path that names no file the caller can read is refused at the call, whichever call names it,
// and nothing is stored: the message would only fail at its first attempt.
TEST_F(AutomationTest, AttachmentPathsThatCannotBeReadAreRefusedAtTheCall)
{
    QTemporaryDir files;
    const QString readable = files.filePath(u"readable.txt"_s);
    const QString missing = files.filePath(u"missing.txt"_s);
    const QString fifo = files.filePath(u"fifo"_s);
    ASSERT_TRUE(writeFile(readable, "x"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString queueIf = Automation::QueueInterfaceName;
    const QString senderIf = Automation::InterfaceName;
    const struct {
        QString interface, method;
        QVariantList args;
        QString refusal;
    } cases[] = {
        {senderIf,
         u"PutExtMail"_s,
         {u"a@example.com"_s, u"S"_s, u"B"_s, QString(readable + u';' + missing)},
         u"\"%1\" cannot be attached: %2; nothing was stored"_s.arg(missing,
                                                                    QString::fromLocal8Bit(std::strerror(ENOENT)))},
        {queueIf, u"QueueMail"_s, {u"a@example.com"_s, u"S"_s, u"B"_s, QStringList{files.path()}}, u"it is a folder"_s},
        // A FIFO nobody writes to neither holds the call up nor passes.
        {queueIf, u"QueueMail"_s, {u"a@example.com"_s, u"S"_s, u"B"_s, QStringList{fifo}}, u"not a file"_s},
        {queueIf,
         u"QueueMail"_s,
         {u"a@example.com"_s, u"S"_s, u"B"_s, QStringList{readable, QString()}},
         u"empty file name"_s},
        {queueIf,
         u"QueueMail"_s,
         {u"a@example.com"_s, u"S"_s, u"B"_s, QStringList{missing + u"/x"_s}},
         QString::fromLocal8Bit(std::strerror(ENOENT))},
    };
    for (const auto &c : cases) {
        const QDBusMessage reply = call(u"client"_s, c.method, c.args, c.interface);
        EXPECT_EQ(reply.errorName(), u"Parcelwick.Error.Failed"_s) << c.method.toStdString();
        EXPECT_TRUE(reply.errorMessage().contains(c.refusal)) << reply.errorMessage().toStdString();
    }
    EXPECT_EQ(provider.msgTable().rowCount(), 0);
}

// Root and the members of the admin group (as their primary group or another) may act on every
// message of the machine's instance; nobody else, and no user or group that does not exist.
TEST(Administrators, AreRootAndTheAdminGroupsMembers)
{
    EXPECT_TRUE(isAdministrator(0, {}));
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user nobody";
    const group *primary = ::getgrgid(nobody->pw_gid);
    ASSERT_NE(primary, nullptr);
    EXPECT_TRUE(isAdministrator(nobody->pw_uid, QString::fromLocal8Bit(primary->gr_name)));
    EXPECT_FALSE(isAdministrator(nobody->pw_uid, u"root"_s));
    EXPECT_FALSE(isAdministrator(nobody->pw_uid, u"no-such-group-here"_s));
    EXPECT_FALSE(isAdministrator(nobody->pw_uid, {}));
    EXPECT_FALSE(isAdministrator(4'000'000'000u, u"root"_s));
}

// Which accounts a user of the machine's instance may use, and which envelope senders they may
// claim: their own local name, or an address of an account open to them.
TEST(AccountRules, UsersAndGroupsOpenAccountsAndTheirSenders)
{
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user nobody";
    const group *primary = ::getgrgid(nobody->pw_gid);
    ASSERT_NE(primary, nullptr);
    const QString group = QString::fromLocal8Bit(primary->gr_name);
    QTemporaryDir dir;
    const QString settings = dir.filePath(u"parcelwick.ini"_s);
    IniFile ini(settings);
    ini.writeString(u"SMTP", u"PersonalEmail", u"office@example.com"_s);
    ini.writeString(u"SMTP:ceo", u"PersonalEmail", u"ceo@corp.example"_s); // no Users: admins only
    ini.writeString(u"SMTP:team", u"PersonalEmail", u"team@corp.example"_s);
    ini.writeString(u"SMTP:team", u"Senders", u"*@team.example"_s);
    ini.writeString(u"SMTP:team", u"Users", u"bin, @"_s + group);
    ini.writeString(u"SMTP:named", u"Users", u"nobody"_s);
    ini.writeString(u"SMTP:none", u"Users", QString());
    ini.save();
    const SmtpAccounts accounts = SmtpAccounts::read(settings);
    const LocalUser user = LocalUser::lookup(nobody->pw_uid);
    EXPECT_EQ(user.name, u"nobody"_s);
    const LocalUser root = LocalUser::lookup(0);
    const struct {
        const char16_t *account;
        bool openToNobody;
    } cases[] = {{u"default", true}, {u"ceo", false}, {u"team", true}, {u"named", true}, {u"none", false}};
    for (const auto &c : cases) {
        const SmtpAccountEntry *entry = accounts.entry(QStringView(c.account));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(accountOpenTo(*entry, user, u"parcelwick"_s), c.openToNobody) << QString::fromUtf16(c.account).toStdString();
        EXPECT_TRUE(accountOpenTo(*entry, root, u"parcelwick"_s));
        EXPECT_TRUE(accountOpenTo(*entry, user, group)); // an admin
    }
    // Restricting the default account: the choice falls to the first account open to the user.
    const AccountFilter openToNobody = [&](const SmtpAccountEntry &a) { return accountOpenTo(a, user, {}); };
    EXPECT_EQ(accounts.forSender(u"ceo@corp.example"_s, openToNobody), QString());
    EXPECT_EQ(accounts.forSender(u"x@team.example"_s, openToNobody), u"team"_s);
    const AccountFilter noDefault = [&](const SmtpAccountEntry &a) { return !a.name.isEmpty() && openToNobody(a); };
    EXPECT_EQ(accounts.forSender(QString(), noDefault), u"team"_s);
    EXPECT_FALSE(accounts.forSender(QString(), [](const SmtpAccountEntry &) { return false; }).has_value());

    const struct {
        const char16_t *sender;
        bool claimable;
    } senders[] = {{u"", true},
                   {u"<>", true},
                   {u"nobody", true},
                   {u"nobody@localhost", true},
                   {u"root", false},
                   {u"office@example.com", true}, // the default account is everyone's
                   {u"ceo@corp.example", false},
                   {u"team@corp.example", true},
                   {u"anyone@team.example", true},
                   {u"victim@elsewhere.example", false}};
    for (const auto &c : senders)
        EXPECT_EQ(senderClaimable(QString::fromUtf16(c.sender), user, accounts, u"parcelwick"_s), c.claimable)
            << QString::fromUtf16(c.sender).toStdString();
}

// QueueMailVia queues as QueueMail does, with the account its caller names ("default" is
// [SMTP]); a name the settings do not hold is refused at the call and nothing is stored.
// GetMessage names the account the message goes through.
TEST_F(AutomationTest, QueueMailViaTakesOnlyAnAccountTheSettingsHold)
{
    TMailConfig home(settingsFilePath(dir.path()), u"Home"_s);
    home.setSMTPHost(u"127.0.0.1"_s);
    home.Save();
    const auto via = [&](const QString &account) {
        return call(u"client"_s, u"QueueMailVia"_s,
                    {account, u"ann@example.com"_s, u"S"_s, u"<p>x</p>"_s, QStringList()},
                    Automation::QueueInterfaceName);
    };
    const QDBusMessage refused = via(u"nosuch"_s);
    EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(refused.errorName(), Automation::ErrorFailed);
    EXPECT_TRUE(refused.errorMessage().contains(u"no SMTP account named \"nosuch\""_s))
        << refused.errorMessage().toStdString();
    EXPECT_EQ(provider.msgTable().rowCount(), 0);

    const QDBusMessage named = via(u"home"_s);
    ASSERT_EQ(named.type(), QDBusMessage::ReplyMessage) << named.errorMessage().toStdString();
    const QDBusMessage byDefault = via(u"DEFAULT"_s);
    ASSERT_EQ(byDefault.type(), QDBusMessage::ReplyMessage) << byDefault.errorMessage().toStdString();
    ASSERT_EQ(provider.msgTable().rowCount(), 2);
    EXPECT_EQ(provider.msgTable().row(0).account, "Home"); // as the settings spell it
    EXPECT_EQ(provider.msgTable().row(1).account, "");

    const auto account = [&](const QDBusMessage &reply) {
        const QDBusMessage info =
            call(u"client"_s, u"GetMessage"_s, {reply.arguments().value(0)}, Automation::QueueInterfaceName);
        return qdbus_cast<QVariantMap>(info.arguments().value(0)).value(u"account"_s).toString();
    };
    EXPECT_EQ(account(named), u"Home"_s);
    EXPECT_EQ(account(byDefault), u"default"_s);
}
