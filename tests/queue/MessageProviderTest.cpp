/*
 * Drives the message provider on temporary data folders, with a scripted prompter that answers its
 * questions and records what it reports. The first tests cover the queue: the field limits,
 * deletion with a question, and a queue file that cannot be read. The later ones cover the
 * settings file: a failed save, the keeping time read from it at start, and the narrowing of its
 * access rights while it holds a password. Much of what is checked happens in the constructor, so
 * files and modes are prepared before the provider is made.
 */
#include "queue/MessageProvider.h"
#include "channels/QueuedMessage.h"
#include "config/IniFile.h"
#include "log/Logger.h"
#include "presentation/Prompter.h"
#include "queue/QueueError.h"

#include "support/Files.h"
#include "support/ScriptedPrompter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace parcelwick::channels;
using namespace parcelwick::config;
using namespace parcelwick::presentation;
using namespace parcelwick::queue;
using namespace parcelwick::log;
using namespace parcelwick::protocol;

using namespace Qt::StringLiterals;

TEST(MessageProvider, AppendCutsShortFieldsAndKeepsTheBody)
{
    QTemporaryDir dir;
    ScriptedPrompter prompter;
    TMessageProvider provider(dir.path(), prompter);
    const QString body = QString(5000, u'ż');
    // Each short field is given longer than its limit: 200 characters for 128, 600 for 512 and
    // 1500 for 1024. The body of 5000 has to come back whole.
    provider.AppendMsg(MsgKind::EmailWithAttachments, 0, body, QString(200, u'a'), QString(600, u'b'),
                       QString(1500, u'c'));
    const QueueTable &table = provider.msgTable();
    ASSERT_EQ(table.rowCount(), 1);
    const QueuedMessage row = queuedMessage(table.row(0));
    EXPECT_EQ(row.body, body);
    EXPECT_EQ(row.recipients.size(), 128);
    EXPECT_EQ(row.subject.size(), 512);
    EXPECT_EQ(table.row(0).attachments.size(), 1024);
    EXPECT_EQ(row.kind, MsgKind::EmailWithAttachments);
    EXPECT_EQ(row.failureCount, 0);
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
    // Rows count from 0, so this selects "C", the row both questions below are about.
    table.setCursor(2);
    provider.DeleteCurrentMsg(true);
    EXPECT_EQ(prompter.lastTitle, u"Confirm"_s);
    EXPECT_EQ(prompter.lastText, u"Czy usunąć wiadomość?"_s);
    EXPECT_EQ(table.rowCount(), 3); // answered No

    // A message arrives while the question is open and moves the cursor to the first row.
    prompter.answer = true;
    // Runs inside the question, after the provider has been asked to delete "C" but before the
    // answer reaches it.
    prompter.whileAsking = [&] { provider.AppendMsg(MsgKind::Email, 0, {}, u"D"_s, {}, {}); };
    provider.DeleteCurrentMsg(true);
    ASSERT_EQ(table.rowCount(), 3);
    // "C" is gone and "D" stays. Had the deletion used the cursor as it stood after the answer,
    // "A" in the first row would have been removed instead.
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
    // The constructor throws and does not start with an empty queue, so the caller learns that the
    // stored messages were not loaded.
    EXPECT_THROW(TMessageProvider(dir.path(), prompter), QueueFileError);
}

TEST(MessageProvider, SettingsThatCannotBeWrittenAreReportedAndTheProgramGoesOn)
{
    QTemporaryDir dir;
    ScriptedPrompter prompter;
    TMessageProvider provider(dir.path(), prompter);
    const QString ini = dir.filePath(u"parcelwick.ini"_s);
    {
        // Lives only for this block, so the save further down runs without the limit.
        const FileSizeLimit full(16); // a disk that takes no settings file
        EXPECT_FALSE(provider.SaveSettings());
    }
    ASSERT_EQ(prompter.errors.size(), 4); // the interval and each settings object tried in turn
    EXPECT_EQ(prompter.errors[0], u"Application Error: Unable to write to "_s + ini);

    // The failed save must leave the provider usable: the queue still takes a message, and a later
    // save succeeds and creates the file.
    provider.AppendMsg(MsgKind::Sms, 0, u"still"_s, u"working"_s, {}, {});
    EXPECT_EQ(provider.msgTable().rowCount(), 1);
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
        // Without a value no settings file is written at all, which is how the default of 30 days
        // gets tested. The file has to exist before the provider is made, because pruning happens
        // at its start.
        if (c.keepDays) {
            IniFile ini(settingsFilePath(dir.path()));
            ini.writeInteger(u"MainTimer", u"KeepFinishedDays", *c.keepDays);
            ini.save();
        }
        {
            TLogger logger(dir.path());
            // The state is not set here; a recorded outcome left this way reads back as Delivered,
            // which the checks below rely on.
            MessageOutcome old;
            old.messageId = 5;
            // 40 days lies between the tested limits: past 20 and the default 30, so forgotten,
            // but within 50, so kept. Message 6, a day old, survives in all cases and shows that
            // pruning does not empty the history.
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

namespace {
// What a start and then a SIGHUP do: the settings written, their access checked, read again.
void startThenReload(TMessageProvider &provider)
{
    // A failed ASSERT returns from this helper only, so the two calls below are skipped but the
    // calling test goes on.
    ASSERT_TRUE(provider.SaveSettings());
    provider.keepSettingsPrivate();
    provider.reloadSettings();
}
} // namespace

// A settings file that holds a password becomes its owner's alone, told once each time it is
// found open to others; one without a password is left as the user set it.
TEST(MessageProvider, ASettingsFileHoldingAPasswordIsNarrowedToItsOwnerWithOneNotice)
{
    // Mode 0644: the owner writes, everyone reads.
    const QFile::Permissions shared = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    const struct {
        const char *name;
        QByteArray content;
        bool password;
    } cases[] = {
        {"no password", "[SMTP]\nSMTPUser=jan\nSMTPPass=\n[PROMOSMS]\nUserpass=\n", false},
        {"SMTP password typed by hand", "[SMTP]\nSMTPPass=plain secret\n", true},
        {"OAuth 2.0 refresh token", "[SMTP]\nOAuth2RefreshToken=rt-token\n", true},
        {"SMS gateway password", "[SerwerSMS]\nPass=sms secret\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString settings = settingsFilePath(dir.path());
        ASSERT_TRUE(writeFile(settings, c.content));
        ASSERT_TRUE(QFile::setPermissions(settings, shared));
        ScriptedPrompter prompter;
        TMessageProvider provider(dir.path(), prompter);
        startThenReload(provider);
        EXPECT_EQ(fileMode(settings), c.password ? 0600 : 0644);
        const QStringList notice = {u"Parcelwick: "_s + settings +
                                    u" could be read by other users while it holds a password; it is now readable "
                                    "by its owner only (0600)"_s};
        // One notice although the helper both checks and rereads the file: once narrowed to 0600
        // it is no longer open to others. The filter leaves out whatever else the prompter was
        // told.
        EXPECT_EQ(prompter.informed.filter(u"other users"_s), c.password ? notice : QStringList());

        // Opened up again, it is narrowed again at the next reading.
        ASSERT_TRUE(QFile::setPermissions(settings, shared));
        provider.reloadSettings();
        EXPECT_EQ(fileMode(settings), c.password ? 0600 : 0644);
        // The count is cumulative: one notice from the start and one from this reading.
        EXPECT_EQ(prompter.informed.filter(u"other users"_s).size(), c.password ? 2 : 0);
        EXPECT_TRUE(prompter.errors.isEmpty()) << prompter.errors.join(u'\n').toStdString();
    }
}

// The data folder's settings path is a link here, so the access rights that matter are those of
// its target.
TEST(MessageProvider, ASettingsLinkNarrowsTheFileItLeadsToAndAnotherUsersFileOnlyWarns)
{
    QTemporaryDir dir;
    const QString data = dir.filePath(u"data"_s);
    const QString target = dir.filePath(u"elsewhere.ini"_s);
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(writeFile(target, "[SMTP]\nSMTPPass=plain secret\n"));
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    ASSERT_TRUE(QFile::link(target, settingsFilePath(data)));
    ScriptedPrompter prompter;
    {
        TMessageProvider provider(data, prompter);
        startThenReload(provider);
    }
    // Saving has to write through the link. Replacing it with a plain file would cut the user's
    // own file off from the program.
    EXPECT_TRUE(QFileInfo(settingsFilePath(data)).isSymLink());
    EXPECT_EQ(fileMode(target), 0600);
    ASSERT_EQ(prompter.informed.filter(u"other users"_s).size(), 1);
    // The notice names the resolved target, the file whose mode changed, and not the link in the
    // data folder.
    EXPECT_TRUE(prompter.informed.filter(u"other users"_s)[0].startsWith(u"Parcelwick: "_s +
                                                                         QFileInfo(target).canonicalFilePath() + u' '))
        << prompter.informed.join(u'\n').toStdString();

    // Root alone can give a file to another user; it leaves that user's file as it is.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    // The prompter is shared by both halves, so the first notice is dropped here. The errors are
    // not cleared, and the count of one below therefore also shows that the first half reported
    // none.
    prompter.informed.clear();
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    ASSERT_EQ(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
    TMessageProvider provider(data, prompter);
    startThenReload(provider);
    // Still 0604 as set above, although root would have been able to change it: the owner decides,
    // not what the process is able to do.
    EXPECT_EQ(fileMode(target), 0604);
    EXPECT_TRUE(prompter.informed.filter(u"other users"_s).isEmpty());
    ASSERT_EQ(prompter.errors.size(), 1); // not at every reading
    EXPECT_EQ(prompter.errors[0],
              u"Parcelwick: "_s + QFileInfo(target).canonicalFilePath() +
                  u" can be read by other users while it holds a password, and this program cannot change that (the "
                  "file is not its own): make it readable by its owner only (chmod 600)"_s);
    // Changed since, it is worth another warning.
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    provider.reloadSettings();
    // The mode went from 0604 to 0640, so the same file with the same owner is reported a second
    // time.
    EXPECT_EQ(prompter.errors.size(), 2);
}
