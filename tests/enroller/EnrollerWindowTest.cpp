/*
 * Drives the enroller window through its buttons and checks what it starts, says and writes. A
 * shell script mostly stands in for parcelwick: the window launches it from the tool folder, and
 * the script leaves its arguments in a record file. Messages go to a recorder instead of boxes,
 * and since a run is asynchronous the tests serve events until a message arrives. The tool folder,
 * environment and time limit are handed over when a window is made, so a test sets them first and
 * makes a new window after a change.
 */
#include "enroller/Autostart.h"
#include "enroller/Messenger.h"
#include "enroller/RegUnreg.h"

#include "support/EnglishTranslation.h"
#include "support/Files.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace parcelwick::enroller;

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
// Keeps plain messages and errors apart. Tests clear it by assigning {}, which empties both lists
// but leaves in place the object that an open window reports to.
struct RecordingMessenger : IMessenger {
    void inform(const QString &text) override { informed << text; }
    void reportError(const QString &text) override { errors << text; }
    int count() const { return int(informed.size() + errors.size()); }
    QStringList informed;
    QStringList errors;
};

// A stand-in for parcelwick: records its arguments and PARCELWICK_HEADLESS, waits for a go file
// when GO is set, writes a line to standard error and exits with $EXIT (killed when CRASH is set).
const QByteArray StandIn = R"(#!/bin/sh
printf '%s\n' "$@" > "$RECORD.tmp"
printf 'headless=%s\n' "$PARCELWICK_HEADLESS" >> "$RECORD.tmp"
mv "$RECORD.tmp" "$RECORD"
if [ -n "$GO" ]; then
  while [ ! -e "$GO" ]; do sleep 0.05; done
fi
echo "stand-in says no" >&2
if [ -n "$CRASH" ]; then kill -KILL $$; fi
exit "$EXIT"
)";
} // namespace

class EnrollerWindowTest : public ::testing::Test {
protected:
    // The blank in the folder name brings quoting into play. EXIT needs a value because the script
    // ends with exit "$EXIT"; the rest of the system environment stays, so the script finds mv and
    // sleep through PATH.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        toolFolder = dir.filePath(u"tool dir"_s);
        ASSERT_TRUE(QDir().mkpath(toolFolder));
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"config"_s));
        environment.insert(u"RECORD"_s, record());
        environment.insert(u"EXIT"_s, u"0"_s);
    }

    QString record() const { return dir.filePath(u"record"_s); }
    QString program() const { return toolFolder + u"/parcelwick"_s; }
    // Must agree with the path the window derives from the XDG_CONFIG_HOME set above.
    QString entry() const { return dir.filePath(u"config/autostart/Parcelwick.desktop"_s); }

    // An ASSERT that fails in a helper leaves only the helper, and the test goes on. The script
    // writes its record under a temporary name and renames it, so a record that exists is
    // complete.
    void installStandIn(QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
    {
        ASSERT_TRUE(writeFile(program(), StandIn));
        ASSERT_TRUE(QFile::setPermissions(program(), permissions));
    }

    // The 30 s default leaves room for slow runs; only the time-out test shortens it.
    std::unique_ptr<TForm3> makeWindow(bool isRoot = false, std::chrono::milliseconds timeout = 30s)
    {
        EnrollerOptions options;
        options.toolFolder = toolFolder;
        options.isRoot = isRoot;
        options.environment = environment;
        options.timeout = timeout;
        return std::make_unique<TForm3>(options, messenger);
    }

    // Clicks and serves the event loop until the window has said something.
    void clickAndWait(QPushButton *button)
    {
        // Counted before the click, because the window can report within click() itself, as it
        // does for a missing program.
        const int before = messenger.count();
        button->click();
        ASSERT_TRUE(waitFor([&] { return messenger.count() > before; }));
    }

    // Declared first and so destroyed last, after the members that hold paths into it. The windows
    // are locals of the tests and are gone before the messenger is.
    QTemporaryDir dir;
    QString toolFolder;
    QProcessEnvironment environment;
    RecordingMessenger messenger;
};

TEST_F(EnrollerWindowTest, WindowHasItsCaptionsSizesPicturesAndTabOrder)
{
    auto window = makeWindow();
    EXPECT_EQ(window->windowTitle(), u"Rejestracja Parcelwick II"_s);
    EXPECT_EQ(window->minimumSize(), QSize(375, 148));
    EXPECT_EQ(window->maximumSize(), QSize(375, 148));
    EXPECT_EQ(window->GroupBox1->title(), u"Rejestracja w systemie"_s);
    EXPECT_EQ(window->GroupBox2->title(), u"Autostart"_s);
    EXPECT_EQ(window->Button1->text(), u"Zarejestruj"_s);
    EXPECT_EQ(window->Button2->text(), u"Wyrejestruj"_s);
    EXPECT_EQ(window->btnAutostartAdd->text(), u"Dodaj do autostartu"_s);
    EXPECT_EQ(window->btnAutostartDisable->text(), u"Usuń z autostartu"_s);

    window->show();
    ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
    // Across, 3 + 177 + 6 + 186 + 3 fills the 375 pixels; down, 3 + 142 + 3 fills the 148. The
    // window is shown first, so that the layout has placed its children.
    EXPECT_EQ(window->GroupBox1->geometry(), QRect(3, 3, 177, 142));
    EXPECT_EQ(window->GroupBox2->geometry(), QRect(186, 3, 186, 142));
    for (QPushButton *b : {window->Button1, window->Button2, window->btnAutostartAdd, window->btnAutostartDisable}) {
        EXPECT_EQ(b->height(), 49);
        // Fills its box with 6 pixels to every side of the box's inner area.
        const QRect inner = b->parentWidget()->contentsRect();
        EXPECT_EQ(b->x(), inner.left() + 6);
        EXPECT_EQ(b->width(), inner.width() - 12);
        // QRect::bottom() is the last row inside the rectangle. The extra 1 lets the lower margin
        // come out one pixel short.
        EXPECT_LE(b->geometry().bottom() + 6, inner.bottom() + 1);
        EXPECT_EQ(b->iconSize(), QSize(32, 32));
        EXPECT_FALSE(b->icon().isNull());
    }
    // Upper and lower button of each box; the gap between them gives first when a tall box title
    // leaves less room than 6 + 49 + 12 + 49 + 6.
    EXPECT_GT(window->Button2->y(), window->Button1->geometry().bottom() + 6);
    // With bottom() inclusive, this asks for at least 6 free rows between the buttons.
    EXPECT_GT(window->btnAutostartDisable->y(), window->btnAutostartAdd->geometry().bottom() + 6);

    // Tab order over the focusable widgets: "Wyrejestruj" first, then the autostart box.
    QList<QWidget *> order;
    // The focus chain is a ring that also holds the window and the boxes, so the walk stops on
    // coming back to its start and keeps just the widgets Tab can reach.
    QWidget *w = window->Button2;
    do {
        if (w->focusPolicy() & Qt::TabFocus)
            order << w;
        w = w->nextInFocusChain();
    } while (w != window->Button2);
    const QList<QWidget *> expected{window->Button2, window->Button1, window->btnAutostartAdd,
                                    window->btnAutostartDisable};
    EXPECT_EQ(order, expected);
}

TEST_F(EnrollerWindowTest, RegistrationStartsParcelwickBesideTheToolWithTheSwitchForTheUser)
{
    installStandIn();
    // Root gets the system-wide switches, other users the peruser ones; the message shown is the
    // same for both.
    const struct {
        bool isRoot;
        bool reg;
        QString argument;
        QString message;
    } cases[] = {
        {true, true, u"/regserver"_s, u"Parcelwick został zarejestrowany w systemie"_s},
        {true, false, u"/unregserver"_s, u"Parcelwick został wyrejestrowany z systemu"_s},
        {false, true, u"/regserverperuser"_s, u"Parcelwick został zarejestrowany w systemie"_s},
        {false, false, u"/unregserverperuser"_s, u"Parcelwick został wyrejestrowany z systemu"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argument.toStdString());
        // Without this, the record of the previous case could pass for this one's.
        QFile::remove(record());
        messenger = {};
        auto window = makeWindow(c.isRoot);
        clickAndWait(c.reg ? window->Button1 : window->Button2);
        // One argument, the switch alone; the run reports on standard error, not in a box.
        EXPECT_EQ(readFile(record()), (c.argument + u"\nheadless=1\n"_s).toUtf8());
        EXPECT_EQ(messenger.informed, QStringList{c.message});
        EXPECT_TRUE(messenger.errors.isEmpty());
    }
}

TEST_F(EnrollerWindowTest, SuccessIsToldOnlyAfterTheProgramHasEndedAndTheWindowServesEventsMeanwhile)
{
    installStandIn();
    const QString go = dir.filePath(u"go"_s);
    // The script loops until this file exists, which holds the run open for the checks below.
    environment.insert(u"GO"_s, go);
    auto window = makeWindow();
    window->Button1->click();
    // The script writes its record before it waits, so a record means the program is running.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(record()); }));

    // The program runs: nothing told yet, registration buttons off, another click starts nothing.
    EXPECT_EQ(messenger.count(), 0);
    EXPECT_TRUE(window->isRunning());
    EXPECT_FALSE(window->Button1->isEnabled());
    EXPECT_FALSE(window->Button2->isEnabled());
    // With the record gone, a second start would show itself by a new one; the check after the run
    // relies on that.
    QFile::remove(record());
    window->Button2->click();
    EXPECT_FALSE(window->close()); // a run is not cut off by closing the window

    ASSERT_TRUE(writeFile(go, {}));
    ASSERT_TRUE(waitFor([&] { return messenger.count() > 0; }));
    EXPECT_EQ(messenger.informed, QStringList{u"Parcelwick został zarejestrowany w systemie"_s});
    EXPECT_FALSE(QFile::exists(record()));
    EXPECT_TRUE(window->Button1->isEnabled());
    EXPECT_TRUE(window->Button2->isEnabled());
}

TEST_F(EnrollerWindowTest, AFailedRegistrationShowsTheExitCodeAndErrorOutput)
{
    installStandIn();
    environment.insert(u"EXIT"_s, u"3"_s);
    auto window = makeWindow();
    clickAndWait(window->Button1);
    EXPECT_TRUE(messenger.informed.isEmpty());
    // The message and exit code come first, then a blank line and the program's error output, with
    // the line end of echo trimmed.
    EXPECT_EQ(messenger.errors,
              QStringList{u"Rejestracja Parcelwick w systemie nie powiodła się. Kod wyjścia programu: 3.\n\n"
                          "stand-in says no"_s});

    messenger = {};
    clickAndWait(window->Button2);
    EXPECT_EQ(messenger.errors,
              QStringList{u"Wyrejestrowanie Parcelwick z systemu nie powiodło się. Kod wyjścia programu: 3.\n\n"
                          "stand-in says no"_s});

    // The script now kills itself before it reaches its exit, so there is no exit code, and the
    // message tells of a crash instead of the 3 still set in EXIT.
    environment.insert(u"CRASH"_s, u"1"_s);
    window = makeWindow();
    messenger = {};
    clickAndWait(window->Button1);
    EXPECT_TRUE(messenger.informed.isEmpty());
    EXPECT_EQ(messenger.errors, QStringList{u"Rejestracja Parcelwick w systemie nie powiodła się. Program zakończył "
                                            "się awaryjnie.\n\nstand-in says no"_s});
}

TEST_F(EnrollerWindowTest, AProgramThatDoesNotEndIsKilledAfterTheTimeOut)
{
    installStandIn();
    // This file is never created, so the script would wait forever.
    environment.insert(u"GO"_s, dir.filePath(u"never"_s));
    auto window = makeWindow(false, 300ms);
    clickAndWait(window->Button1);
    EXPECT_TRUE(messenger.informed.isEmpty());
    ASSERT_EQ(messenger.errors.size(), 1);
    // 300 ms is shown as 0.3 s. No error output follows, since the script is killed before its
    // echo.
    EXPECT_EQ(messenger.errors[0], u"Rejestracja Parcelwick w systemie nie powiodła się. Program nie zakończył "
                                   "pracy w ciągu 0.3 s i został zatrzymany."_s);
    EXPECT_FALSE(window->isRunning());
    EXPECT_TRUE(window->Button1->isEnabled());
}

TEST_F(EnrollerWindowTest, AMissingProgramIsReportedAndNothingStarts)
{
    auto window = makeWindow();
    for (QPushButton *button : {window->Button1, window->Button2}) {
        messenger = {};
        button->click();
        EXPECT_EQ(messenger.informed, QStringList{u"W katalogu roboczym nie znaleziono programu Parcelwick"_s});
        EXPECT_TRUE(messenger.errors.isEmpty());
        EXPECT_FALSE(window->isRunning());
    }
}

TEST_F(EnrollerWindowTest, AProgramThatCannotBeStartedGivesTheSystemError)
{
    // Not executable: exec fails with EACCES, for root as well.
    installStandIn(QFile::ReadOwner | QFile::WriteOwner);
    auto window = makeWindow();
    clickAndWait(window->Button1);
    EXPECT_TRUE(messenger.informed.isEmpty());
    // 13 is EACCES on Linux. The failure comes from starting the program, so there is no exit code
    // to show, and the button is enabled again afterwards.
    EXPECT_EQ(messenger.errors, QStringList{u"System Error.  Code: 13.\nPermission denied"_s});
    EXPECT_FALSE(QFile::exists(record()));
    EXPECT_TRUE(window->Button1->isEnabled());
}

TEST_F(EnrollerWindowTest, AutostartButtonsFollowTheExactEntry)
{
    const QString spaced = toolFolder;
    const QString plain = dir.filePath(u"plain"_s);
    const auto entryFor = [](const QString &folder) { return Autostart::entryText(folder + u"/parcelwick"_s); };
    QString otherCase = entryFor(spaced);
    otherCase.replace(u"tool dir"_s, u"Tool Dir"_s);
    // An entry counts only if its Exec has the exact text for this folder. The quoted plain path
    // would start the same program, yet it counts as absent because that path needs no quotes.
    const struct {
        const char *name;
        QString folder;
        QString content; // empty: no entry
        bool inAutostart;
    } cases[] = {
        {"no entry", spaced, {}, false},
        {"exact, quoted for the blank", spaced, entryFor(spaced), true},
        {"exact", plain, entryFor(plain), true},
        {"letter case differs", spaced, otherCase, false},
        {"enclosed in quotes", plain, u"[Desktop Entry]\nExec=\""_s + plain + u"/parcelwick\"\n"_s, false},
        {"written from another folder", spaced, entryFor(dir.filePath(u"old"_s)), false},
        {"blank left unquoted", spaced, u"[Desktop Entry]\nExec="_s + spaced + u"/parcelwick\n"_s, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(entry());
        if (!c.content.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(entry()).absolutePath()));
            ASSERT_TRUE(writeFile(entry(), c.content.toUtf8()));
        }
        toolFolder = c.folder;
        auto window = makeWindow();
        // The state is already right when the window is made, before it is shown or clicked. No
        // program is installed in either folder, so the autostart buttons do not depend on finding
        // one.
        EXPECT_EQ(window->btnAutostartAdd->isEnabled(), !c.inAutostart);
        EXPECT_EQ(window->btnAutostartDisable->isEnabled(), c.inAutostart);
        EXPECT_TRUE(window->Button1->isEnabled());
        EXPECT_TRUE(window->Button2->isEnabled());

        if (!c.inAutostart) {
            // Adding replaces whatever entry was there with the exact one.
            window->btnAutostartAdd->click();
            EXPECT_EQ(QString::fromUtf8(readFile(entry())), entryFor(c.folder));
            EXPECT_FALSE(window->btnAutostartAdd->isEnabled());
            EXPECT_TRUE(window->btnAutostartDisable->isEnabled());
        }
        window->btnAutostartDisable->click();
        EXPECT_FALSE(QFile::exists(entry()));
        EXPECT_TRUE(window->btnAutostartAdd->isEnabled());
        EXPECT_FALSE(window->btnAutostartDisable->isEnabled());
        EXPECT_TRUE(messenger.errors.isEmpty());
    }
}

TEST_F(EnrollerWindowTest, AnEntryThatCannotBeWrittenIsReported)
{
    // A file where the autostart folder belongs stops the write, also for root.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"config"_s)));
    ASSERT_TRUE(writeFile(dir.filePath(u"config/autostart"_s), "not a folder"));
    auto window = makeWindow();
    window->btnAutostartAdd->click();
    EXPECT_EQ(messenger.errors, QStringList{u"Unable to write to "_s + entry()});
    // After the failed write the buttons still show that there is no entry, so the user can try
    // again.
    EXPECT_TRUE(window->btnAutostartAdd->isEnabled());
    EXPECT_FALSE(window->btnAutostartDisable->isEnabled());
}

// With the real parcelwick of this build beside the tool, per user, into a temporary data folder.
TEST_F(EnrollerWindowTest, RealProgramRegistersAndReportsItsFailure)
{
    toolFolder = QStringLiteral(PARCELWICK_BIN_DIR);
    const QString dataHome = dir.filePath(u"data"_s);
    // The service file goes under XDG_DATA_HOME, so redirecting it leaves the user's own
    // registration alone. Removing PARCELWICK_HOME keeps an inherited value from reaching the
    // program.
    environment.insert(u"XDG_DATA_HOME"_s, dataHome);
    environment.remove(u"PARCELWICK_HOME"_s);
    const QString service = dataHome + u"/dbus-1/services/Parcelwick.MessageSender.service"_s;

    auto window = makeWindow(false);
    clickAndWait(window->Button1);
    EXPECT_EQ(messenger.informed, QStringList{u"Parcelwick został zarejestrowany w systemie"_s});
    EXPECT_TRUE(readFile(service).contains("/parcelwick /automation"));

    messenger = {};
    clickAndWait(window->Button2);
    EXPECT_EQ(messenger.informed, QStringList{u"Parcelwick został wyrejestrowany z systemu"_s});
    EXPECT_FALSE(QFile::exists(service));

    // A data folder that is a file: the registration run fails, and the window says so.
    ASSERT_TRUE(writeFile(dir.filePath(u"data-file"_s), "x"));
    // The service folder cannot be made below a file, so the real program ends with code 1 and its
    // own error text follows the window's message.
    environment.insert(u"XDG_DATA_HOME"_s, dir.filePath(u"data-file"_s));
    messenger = {};
    window = makeWindow(false);
    clickAndWait(window->Button1);
    EXPECT_TRUE(messenger.informed.isEmpty());
    EXPECT_EQ(messenger.errors, QStringList{u"Rejestracja Parcelwick w systemie nie powiodła się. Kod wyjścia "
                                            "programu: 1.\n\nApplication Error: Error creating system registry "
                                            "entry"_s});
}

// With the English translation installed, as the tool installs it outside a Polish locale.
TEST_F(EnrollerWindowTest, InEnglishTheWindowAndItsMessagesAreTranslated)
{
    // Installed before the window is made and kept for the whole test, since the captions are read
    // from the new window and the messages arise later, on the clicks.
    const EnglishTranslation english;
    ASSERT_TRUE(english.isInstalled());
    installStandIn();
    auto window = makeWindow();
    EXPECT_EQ(window->windowTitle(), u"Parcelwick II registration"_s);
    EXPECT_EQ(window->GroupBox1->title(), u"System registration"_s);
    EXPECT_EQ((QStringList{window->Button1->text(), window->Button2->text(), window->btnAutostartAdd->text(),
                           window->btnAutostartDisable->text()}),
              (QStringList{u"Register"_s, u"Unregister"_s, u"Add to autostart"_s, u"Remove from autostart"_s}));

    clickAndWait(window->Button1);
    EXPECT_EQ(messenger.informed, QStringList{u"Parcelwick has been registered with the system"_s});
    environment.insert(u"EXIT"_s, u"3"_s);
    window = makeWindow();
    clickAndWait(window->Button2);
    EXPECT_EQ(messenger.errors, QStringList{u"Unregistering Parcelwick from the system failed. The program's exit "
                                            u"code: 3.\n\nstand-in says no"_s});
}
