/*
 * Builds the program's windows with the English translation installed and checks that what they
 * show, ask and announce is English. shownTexts gathers the strings of a window's whole widget
 * tree, and polishIn keeps those with a Polish letter, so a test expects an empty list. Polish
 * words without such letters would slip through, which is why the tests also compare some exact
 * texts. The log test reads the same row through the grid and through the provider, to show that
 * only the display is translated.
 */
#include "config/MailConfig.h"
#include "config/PromoSMSConfig.h"
#include "config/SerwerSMSConfig.h"
#include "log/LogTableModel.h"
#include "log/Logger.h"
#include "queue/MessageProvider.h"
#include "queue/QueueRow.h"
#include "ui/ConfigView.h"
#include "ui/MainForm.h"
#include "ui/PWAbout.h"
#include "ui/QueueCellDelegate.h"
#include "ui/TrayIcon.h"

#include "support/EnglishTranslation.h"
#include "support/ScriptedPrompter.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableView>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parcelwick::config;
using namespace parcelwick::presentation;
using namespace parcelwick::protocol;
using namespace parcelwick::queue;
using namespace parcelwick::ui;

using namespace Qt::StringLiterals;

namespace {
// Every text a window shows or hints at: titles, captions, labels, placeholders, tips, items,
// tabs, column titles and its actions.
QStringList shownTexts(QWidget &window)
{
    QStringList texts{window.windowTitle()};
    // The search is recursive, so widgets on tab pages that are not in front are covered too. The
    // window itself is not among its children, hence its title is taken first.
    for (QWidget *w : window.findChildren<QWidget *>()) {
        texts << w->toolTip() << w->statusTip();
        if (auto *label = qobject_cast<QLabel *>(w))
            texts << label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            texts << button->text();
        if (auto *box = qobject_cast<QGroupBox *>(w))
            texts << box->title();
        if (auto *line = qobject_cast<QLineEdit *>(w))
            texts << line->placeholderText();
        if (auto *combo = qobject_cast<QComboBox *>(w))
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
        if (auto *tabs = qobject_cast<QTabWidget *>(w))
            for (int i = 0; i < tabs->count(); ++i)
                texts << tabs->tabText(i);
        // A view may have no model yet, and then it has no column titles to read.
        if (auto *view = qobject_cast<QAbstractItemView *>(w); view && view->model())
            for (int c = 0; c < view->model()->columnCount(); ++c)
                texts << view->model()->headerData(c, Qt::Horizontal).toString();
    }
    // QAction is not a QWidget, so the loop above cannot find actions.
    for (QAction *action : window.findChildren<QAction *>())
        texts << action->text() << action->toolTip();
    // Widgets without a tip or caption add empty strings; dropping them keeps the failure message
    // readable.
    texts.removeAll(QString());
    return texts;
}

// The texts that still hold a letter only Polish writes.
QStringList polishIn(const QStringList &texts)
{
    static const QRegularExpression polishLetter(u"[ąćęłńóśźżĄĆĘŁŃÓŚŹŻ]"_s);
    return texts.filter(polishLetter);
}
} // namespace

// The windows with the English translation installed, as the program installs it outside a Polish
// locale. Without it (every other test) they show their Polish source texts.
class English : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, so a translation that did not load is reported
    // once instead of as many wrong texts.
    void SetUp() override { ASSERT_TRUE(english.isInstalled()); }

    // Declared first, so it is in place before the other members and before the windows built in
    // the test bodies, and it is removed after them.
    const EnglishTranslation english;
    QTemporaryDir dir;
    // Computed from dir, so it has to stay declared after it.
    const QString ini = dir.filePath(u"parcelwick.ini"_s);
    ScriptedPrompter prompter;
};

TEST_F(English, TheConfigurationDialogHasNoPolishLeft)
{
    TMailConfig mail(ini);
    TPromoSMSConfig promo(ini);
    TSerwerSMSConfig serwer(ini);
    TFrmConfig dialog(mail, promo, serwer, prompter);
    // Runs before the texts are collected, so that whatever it puts into the controls is checked
    // as well.
    dialog.ConfigToControls();
    EXPECT_EQ(polishIn(shownTexts(dialog)), QStringList()) << shownTexts(dialog).join(u" | "_s).toStdString();
    // Words without a Polish letter are translated as well.
    EXPECT_EQ(dialog.windowTitle(), u"Program settings"_s);
    const QStringList texts = shownTexts(dialog);
    // contains() compares whole entries: a longer label that merely includes "Name" does not
    // satisfy the check.
    for (const QString &text : {u"SMS settings"_s, u"Name"_s, u"Scope"_s, u"Other"_s, u"Not signed in"_s})
        EXPECT_TRUE(texts.contains(text)) << text.toStdString();
}

TEST_F(English, TheMainWindowItsNoticesAndItsQuestionAreEnglish)
{
    // Declared before the provider, which keeps company with its address, so it is destroyed after
    // it.
    struct Balloons : IBalloonSink {
        QStringList texts;
        void showBalloon(const QString &, const QString &text, int) override { texts << text; }
    } balloons;
    TrayIcon tray;
    TMessageProvider provider(dir.path(), prompter, &balloons);
    TMainForm window(provider, tray, prompter);
    EXPECT_EQ(polishIn(shownTexts(window)), QStringList()) << shownTexts(window).join(u" | "_s).toStdString();
    EXPECT_EQ(window.pages()->tabText(0), u" Queue"_s);
    EXPECT_TRUE(shownTexts(window).contains(u"Recipient"_s));

    provider.appendMail(u"<p>Body</p>"_s, u"ann@example.com"_s, u"Subject"_s, {});
    window.aDelete->trigger();
    EXPECT_EQ(prompter.lastText, u"Delete the message?"_s);
    // The whole list is compared, so exactly these two notices must have come, in this order, and
    // the delete action adds none.
    EXPECT_EQ(balloons.texts,
              (QStringList{u"Parcelwick started"_s, u"Message accepted for sending to:\rann@example.com"_s}));
    // The third argument marks the row as held, and that decides the text even though the status
    // is 1.
    EXPECT_EQ(QueueCellDelegate::lookOf(QueueFields::Status, 1, true)->text, u"Held"_s);
}

// The log grid shows the senders' rows in English, while the log keeps them as they were written.
TEST_F(English, TheLogGridShowsTheStoredRowsInEnglish)
{
    {
        // The logger lives in its own block, so it is gone before the provider opens the same
        // folder.
        TLogger sender(dir.path());
        sender.InsertEmailLog(u"Niepowodzenie wysyłki e-mail: ERROR: 550 5.1.1 no such user"_s, statERR);
    }
    TrayIcon tray;
    TMessageProvider provider(dir.path(), prompter);
    TMainForm window(provider, tray, prompter);
    window.pages()->setCurrentIndex(1);
    const QAbstractItemModel *grid = window.logGrid()->model();
    ASSERT_EQ(grid->rowCount(), 1);
    // Only the fixed beginning is translated; the server's reply after it comes through unchanged.
    EXPECT_EQ(grid->index(0, parcelwick::log::LogColumns::Text).data().toString(),
              u"E-mail sending failed: ERROR: 550 5.1.1 no such user"_s);
    EXPECT_TRUE(provider.GetLOGDataSource()->index(0, parcelwick::log::LogColumns::Text).data().toString().startsWith(
        u"Niepowodzenie wysyłki e-mail"_s));
}

TEST_F(English, TheAboutBoxShowsTheVersionInItsPlaceholder)
{
    // The test passes its own version, so the expected text does not depend on the build: 2, 1, 3
    // and 45 become 2.1.3.45.
    TPWInfoFrm box(nullptr, BuildVersion{2, 1, 3, 45});
    box.show();
    EXPECT_EQ(box.infoText(), u"Corvane Parcelwick\nVersion: 2.1.3.45\nThe program is a component of Corvane Systems\n"
                              u"© Corvane\nAll rights reserved."_s);
}
