#include "queue/MessageProvider.h"
#include "config/IniFile.h"
#include "log/Logger.h"
#include "queue/Prompter.h"
#include "queue/QueueError.h"

#include "support/ScriptedPrompter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(MessageProvider, AppendCutsShortFieldsAndKeepsTheBody)
{
    QTemporaryDir dir;
    ScriptedPrompter prompter;
    TMessageProvider provider(dir.path(), prompter);
    const QString body = QString(5000, u'ż');
    provider.AppendMsg(MsgKind::EmailWithAttachments, 0, body, QString(200, u'a'), QString(600, u'b'),
                       QString(1500, u'c'));
    const QueueTable &table = provider.msgTable();
    ASSERT_EQ(table.rowCount(), 1);
    const QueuedMessage row = queuedMessage(table.row(0));
    EXPECT_EQ(row.tresc, body);
    EXPECT_EQ(row.adresat.size(), 128);
    EXPECT_EQ(row.temat.size(), 512);
    EXPECT_EQ(table.row(0).attachments.size(), 1024);
    EXPECT_EQ(row.kind, MsgKind::EmailWithAttachments);
    EXPECT_EQ(row.status, 0);
}

TEST(MessageProvider, DeleteAsksAndActsOnTheRowSelectedWhenAsked)
{
    QTemporaryDir dir;
    ScriptedPrompter prompter;
    TMessageProvider provider(dir.path(), prompter);
    QueueTable &table = provider.msgTable();

    provider.DeleteCurrentMsg(true);
    EXPECT_EQ(prompter.asked, 0); // no question on an empty queue

    for (const char *r : {"A", "B", "C"})
        provider.AppendMsg(MsgKind::Email, 0, {}, QString::fromLatin1(r), {}, {});
    table.setCursor(2);
    provider.DeleteCurrentMsg(true);
    EXPECT_EQ(prompter.lastTitle, u"Confirm"_s);
    EXPECT_EQ(prompter.lastText, u"Czy usunąć wiadomość?"_s);
    EXPECT_EQ(table.rowCount(), 3); // answered No

    // A message arrives while the question is open and moves the cursor to the first row.
    prompter.answer = true;
    prompter.whileAsking = [&] { provider.AppendMsg(MsgKind::Email, 0, {}, u"D"_s, {}, {}); };
    provider.DeleteCurrentMsg(true);
    ASSERT_EQ(table.rowCount(), 3);
    EXPECT_EQ(table.row(0).adresat, "A");
    EXPECT_EQ(table.row(1).adresat, "B");
    EXPECT_EQ(table.row(2).adresat, "D");
}

TEST(MessageProvider, UnreadableQueueFileFailsConstruction)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(u"PWTable.dat"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a queue");
    file.close();
    ScriptedPrompter prompter;
    EXPECT_THROW(TMessageProvider(dir.path(), prompter), QueueFileError);
}

TEST(MessageProvider, SettingsThatCannotBeWrittenAreReportedAndTheProgramGoesOn)
{
    QTemporaryDir dir;
    ScriptedPrompter prompter;
    TMessageProvider provider(dir.path(), prompter);
    const QString ini = dir.filePath(u"parcelwick.ini"_s);
    ASSERT_TRUE(QDir().mkpath(ini)); // a folder where the settings file should be
    EXPECT_FALSE(provider.SaveSettings());
    ASSERT_EQ(prompter.errors.size(), 4); // the interval and each settings object tried in turn
    EXPECT_EQ(prompter.errors[0], u"Application Error: Unable to write to "_s + ini);

    provider.AppendMsg(MsgKind::Sms, 0, u"still"_s, u"working"_s, {}, {});
    EXPECT_EQ(provider.msgTable().rowCount(), 1);
    QDir(ini).removeRecursively();
    EXPECT_TRUE(provider.SaveSettings());
    EXPECT_TRUE(QFile::exists(ini));
}

// Outcomes of finished messages are kept [MainTimer] KeepFinishedDays (30 when not set, 0 for
// ever) and pruned when the program starts.
TEST(MessageProvider, FinishedMessagesAreForgottenAfterTheirKeepingTime)
{
    const struct {
        const char *name;
        std::optional<int> keepDays;
        bool kept;
    } cases[] = {{"default", std::nullopt, false}, {"longer", 50, true}, {"forever", 0, true}, {"shorter", 20, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        if (c.keepDays) {
            IniFile ini(settingsFilePath(dir.path()));
            ini.writeInteger(u"MainTimer", u"KeepFinishedDays", *c.keepDays);
            ini.save();
        }
        {
            TLogger logger(dir.path());
            MessageOutcome old;
            old.messageId = 5;
            old.finishedAt = QDateTime::currentDateTimeUtc().addDays(-40);
            logger.history().recordOutcome(old);
            old.messageId = 6;
            old.finishedAt = QDateTime::currentDateTimeUtc().addDays(-1);
            logger.history().recordOutcome(old);
        }
        ScriptedPrompter prompter;
        TMessageProvider provider(dir.path(), prompter);
        EXPECT_EQ(provider.messageInfo(5).state == MessageInfo::State::Delivered, c.kept);
        EXPECT_EQ(provider.messageInfo(6).state, MessageInfo::State::Delivered);
    }
}
