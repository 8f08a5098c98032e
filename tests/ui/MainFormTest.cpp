/*
 * Drives the main window through its actions, buttons and tabs and checks that toolbar, tray menu,
 * queue, log view and timer follow. The fixture writes a mail account for a local SMTP sink into a
 * temporary folder, then builds the provider on that folder and the window on the provider. Tests
 * usually act in one place and read the result in another, for example clicking the toolbar and
 * reading the tray menu. Balloons and questions are recorded, so they can be compared as text. The
 * drawing of queue cells is tested without a window.
 */
#include "ui/MainForm.h"
#include "config/IniFile.h"
#include "config/MailConfig.h"
#include "log/LogTableModel.h"
#include "log/Logger.h"
#include "queue/MessageProvider.h"
#include "ui/Images.h"
#include "ui/QueueCellDelegate.h"
#include "ui/TrayIcon.h"

#include "support/ScriptedPrompter.h"
#include "support/SmtpSink.h"
#include "support/TestAccount.h"

#include <QMenu>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace parcelwick::config;
using namespace parcelwick::presentation;
using namespace parcelwick::log;
using namespace parcelwick::ui;
using namespace parcelwick::protocol;
using namespace parcelwick::queue;

using namespace Qt::StringLiterals;

namespace {
// Keeps the balloon texts in the order they came, so a test can compare the list or count repeats.
struct Balloons : IBalloonSink {
    QStringList texts;
    void showBalloon(const QString &, const QString &text, int) override { texts << text; }
};

class MainForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings must be on disk before the provider is built from the same folder.
        configureTestAccount(dir.path(), u"127.0.0.1"_s, sink.serverPort());
        TMailConfig config(settingsFilePath(dir.path()));
        config.setMailChannel(mailSMTP);
        config.Save();
        provider = std::make_unique<TMessageProvider>(dir.path(), prompter, &balloons);
        provider->setSenderTimeouts({{5000, 5000}, {5000, 5000}});
        window = std::make_unique<TMainForm>(*provider, tray, prompter);
        // Both hooks are replaced by empty functions, so triggering these actions opens no dialog.
        // A test that needs one sets its own.
        window->runConfigDialog = [] {};
        window->runAboutBox = [] {};
    }
    void TearDown() override
    {
        // The window was built on a reference to the provider, so it has to go first.
        window.reset();
        provider.reset();
    }
    // Puts the menu into one string, with "-" for a separator, so a single comparison covers
    // texts, order and grouping.
    QString trayItems() const
    {
        QStringList texts;
        for (QAction *a : window->trayMenu()->actions())
            texts << (a->isSeparator() ? u"-"_s : a->text());
        return texts.join(u'|');
    }

    // The members down to the tray are used by the provider or the window, so they are declared
    // before both and outlive them.
    QTemporaryDir dir;
    ScriptedPrompter prompter;
    Balloons balloons;
    SmtpSink sink;
    TrayIcon tray;
    std::unique_ptr<TMessageProvider> provider;
    std::unique_ptr<TMainForm> window;
};
} // namespace

TEST_F(MainForm, HideShowAndPauseResumeSwapOnToolbarAndTrayMenuTogether)
{
    EXPECT_EQ(window->windowTitle(), u"Parcelwick II"_s);
    EXPECT_EQ(balloons.texts, QStringList{u"Parcelwick uruchomiony"_s});
    EXPECT_EQ(trayItems(), u"Wstrzymaj|Info|Konfiguracja|-|Pokaż okno aplikacji"_s);
    // Before the first show the two places differ: the toolbar button already says hide, while the
    // tray item offers to show the window.
    EXPECT_EQ(window->tbShow()->text(), u"Ukryj"_s);
    EXPECT_EQ(window->tbRun()->text(), u"Wstrzymaj"_s);

    window->miShowHide()->trigger(); // show from the tray
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->miShowHide()->text(), u"Ukryj okno aplikacji"_s);
    window->tbShow()->click(); // hide from the toolbar
    EXPECT_FALSE(window->isVisible());
    // After a hide the button takes the same long text as the tray item, not a short one of its
    // own.
    EXPECT_EQ(window->tbShow()->text(), u"Pokaż okno aplikacji"_s);
    EXPECT_EQ(window->miShowHide()->text(), u"Pokaż okno aplikacji"_s);
    window->miShowHide()->trigger();
    EXPECT_EQ(window->tbShow()->text(), u"Ukryj"_s);
    EXPECT_EQ(window->miShowHide()->text(), u"Ukryj okno aplikacji"_s);
    window->miShowHide()->trigger(); // hidden a second time: a second balloon
    // Counts only exact matches, so the start notice in the same list does not matter.
    EXPECT_EQ(balloons.texts.count(u"Parcelwick działa w tle"_s), 2);

    window->miRun()->trigger(); // pause from the tray
    EXPECT_FALSE(provider->TimerWorking());
    EXPECT_EQ(window->tbRun()->text(), u"Wznów"_s);
    EXPECT_EQ(window->miRun()->text(), u"Wznów"_s);
    window->tbRun()->click(); // resume from the toolbar
    EXPECT_TRUE(provider->TimerWorking());
    EXPECT_EQ(window->tbRun()->text(), u"Wstrzymaj"_s);
    EXPECT_EQ(window->miRun()->text(), u"Wstrzymaj"_s);
    // The window is hidden and the timer runs again, so the menu must read exactly as it did at
    // the start.
    EXPECT_EQ(trayItems(), u"Wstrzymaj|Info|Konfiguracja|-|Pokaż okno aplikacji"_s);
}

TEST(QueueCells, TypeAndStatusAreDrawnAsPicturesAndTexts)
{
    using Look = QueueCellDelegate::Look;
    // The result is optional: no value leaves the cell to standard drawing, while a value replaces
    // it, even when its picture and text are both empty.
    const auto look = [](int field, const QVariant &value) { return QueueCellDelegate::lookOf(field, value); };
    EXPECT_EQ(look(QueueFields::Status, 0)->text, u"OK..."_s);
    // Counts 0 and 1 share one text; from 2 the number itself appears in it, as in "Err: 2".
    EXPECT_EQ(look(QueueFields::Status, 1)->text, u"OK..."_s);
    EXPECT_EQ(look(QueueFields::Status, 1)->motif, int(Motif::Clock));
    EXPECT_EQ(look(QueueFields::Status, 2)->text, u"Err: 2"_s);
    EXPECT_EQ(look(QueueFields::Status, 2)->motif, int(Motif::RedCross));
    EXPECT_EQ(look(QueueFields::Typ, 0)->motif, int(Motif::Envelope));
    EXPECT_EQ(look(QueueFields::Typ, 1)->motif, int(Motif::MobilePhone));
    EXPECT_EQ(look(QueueFields::Typ, 2)->motif, int(Motif::PaperClip));
    EXPECT_EQ(look(QueueFields::Typ, 3)->motif, int(Motif::Envelope)); // a message handed over whole
    const std::optional<Look> unknownKind = look(QueueFields::Typ, 4);
    // An unknown kind still gets a look, but an empty one, so the cell shows nothing rather than
    // the bare number 4.
    ASSERT_TRUE(unknownKind.has_value());
    EXPECT_FALSE(unknownKind->motif.has_value());
    EXPECT_TRUE(unknownKind->text.isEmpty());
    EXPECT_FALSE(look(QueueFields::Adresat, u"ann@example.com"_s).has_value()); // drawn the standard way
    // A cell without a value is left to standard drawing and is not read as status 0.
    EXPECT_FALSE(look(QueueFields::Status, QVariant()).has_value());
    // A held row has its own picture and text, whatever its count.
    const std::optional<Look> held = QueueCellDelegate::lookOf(QueueFields::Status, 4, true);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->text, u"Wstrzymana"_s);
    EXPECT_EQ(held->motif, int(Motif::QuestionMark));
}

TEST_F(MainForm, SendNowLeavesTheRowInPlaceAndTheGridFollowsTheCursor)
{
    provider->AppendMsg(MsgKind::Email, 0, u"<p>a</p>"_s, u"ann@example.com"_s, u"First"_s, {});
    provider->AppendMsg(MsgKind::Email, 0, u"<p>b</p>"_s, u"bob@example.com"_s, u"Second"_s, {});
    QTableView *grid = window->queueGrid();
    // Adding the second message does not move the selection away from the first.
    EXPECT_EQ(grid->currentIndex().row(), 0);
    // Selecting in the grid moves the table's cursor, and the actions below work on that row:
    // bob's, not ann's.
    grid->selectRow(1);
    EXPECT_EQ(provider->msgTable().cursor(), 1);

    window->aSendNow->trigger();
    // Read straight after trigger(), so the message has to be delivered before the action returns.
    // The assertion also guards the access to received[0].
    ASSERT_EQ(sink.received.size(), 1);
    EXPECT_EQ(sink.received[0].to, QList<QByteArray>{"<bob@example.com>"});
    ASSERT_EQ(provider->msgTable().rowCount(), 2);
    EXPECT_EQ(provider->msgTable().row(1).adresat, "bob@example.com");
    // Sending now neither removes the row nor raises its count.
    EXPECT_EQ(provider->msgTable().row(1).status, 0);
    EXPECT_TRUE(prompter.errors.isEmpty()) << prompter.errors.join(u'\n').toStdString();

    // The question is asked; the selected row goes.
    prompter.answer = true;
    // The cursor is still on row 1, so bob's message is deleted and ann's remains as row 0.
    window->aDelete->trigger();
    EXPECT_EQ(prompter.lastText, u"Czy usunąć wiadomość?"_s);
    ASSERT_EQ(provider->msgTable().rowCount(), 1);
    EXPECT_EQ(provider->msgTable().row(0).adresat, "ann@example.com");
}

TEST_F(MainForm, TheLogTabOpensTheViewWithTheLastFilterAndClosesItOnLeaving)
{
    {
        // Writes one row of each kind and closes the logger before the view is opened, so a filter
        // has something to leave out.
        TLogger sender(dir.path());
        sender.InsertEmailLog(u"mail ok"_s, statOK);
        sender.InsertSMSLog(u"sms failed"_s, statERR);
    }
    LogTableModel *log = provider->GetLOGDataSource();
    EXPECT_FALSE(log->isOpen());
    // The filters are chosen while the log is still closed. The choice has to be remembered and
    // applied on opening, and the later one wins, so one of the two rows shows.
    window->aFilterSMS->trigger();
    EXPECT_TRUE(window->aFilterSMS->isChecked());
    window->aFilterMail->trigger();
    EXPECT_FALSE(window->aFilterSMS->isChecked()); // one filter at a time

    window->pages()->setCurrentIndex(1);
    EXPECT_EQ(window->pages()->tabText(1), u"LOG"_s);
    ASSERT_TRUE(log->isOpen());
    ASSERT_EQ(log->rowCount(), 1);
    EXPECT_EQ(log->index(0, LogColumns::Text).data().toString(), u"mail ok"_s);
    EXPECT_FALSE(window->logGrid()->isColumnHidden(LogColumns::Text));
    // The status column is only hidden in the grid; the model still has it.
    EXPECT_TRUE(window->logGrid()->isColumnHidden(LogColumns::Status));

    window->pages()->setCurrentIndex(0);
    EXPECT_EQ(window->pages()->tabText(0), u" Wysyłki"_s);
    EXPECT_FALSE(log->isOpen());
}

TEST_F(MainForm, ClosingAsksTheProgramToEndAndConfigurationRereadsTheSettings)
{
    QSignalSpy ends(window.get(), &TMainForm::endRequested);
    window->show();
    // close() returns false when the window refuses the close event; the wish to end goes out as a
    // signal instead.
    EXPECT_FALSE(window->close()); // the program decides; the window stays
    EXPECT_EQ(ends.size(), 1);

    bool shown = false;
    // Plays a user who changes the channel and saves. It writes through a config object of its
    // own, so the provider can learn of the change only by reading the file again after the hook
    // returns.
    window->runConfigDialog = [&] {
        shown = true;
        TMailConfig edited(settingsFilePath(dir.path()));
        edited.setMailChannel(mailEXCHANGE);
        edited.Save();
    };
    window->aConfig->trigger();
    EXPECT_TRUE(shown);
    // SetUp saved mailSMTP, so this value can only come from the hook's save.
    EXPECT_EQ(provider->mailConfig().MailChannel(), mailEXCHANGE);
    // The progress bar mirrors the timer: 30 s give 300 steps.
    EXPECT_EQ(window->progressBar()->maximum(), 300);
}

TEST_F(MainForm, WithoutANotificationAreaHidingIsNotOffered)
{
    // Set before the window is shown, as it would be on a desktop without a tray, where a hidden
    // window could not be brought back from there.
    window->offerHiding(false);
    window->aShowWindow->trigger();
    EXPECT_FALSE(window->aHide->isVisible());
    // isVisibleTo() asks whether the button would show within its window, regardless of whether
    // the window is on screen.
    EXPECT_FALSE(window->tbShow()->isVisibleTo(window.get()));
    window->aHide->trigger(); // not even by its shortcut or a stray trigger
    EXPECT_TRUE(window->isVisible());
    // filter() matches part of a text. The list itself is not expected to be empty, because the
    // start notice is in it.
    EXPECT_TRUE(balloons.texts.filter(u"działa w tle"_s).isEmpty());
}
