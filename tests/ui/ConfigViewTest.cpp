/*
 * Drives the configuration dialog as a user would and compares the settings file before and after.
 * The fixture writes one file with values for every page; runDialog then queues a test's steps and
 * opens the dialog on that file, which blocks until it closes. Inside the steps the tests look
 * controls up by object name, edit them and try to close. Closing saves: the input is checked
 * first, a bad value keeps the dialog open with one message, and good values go to the settings
 * objects and on to the file. Two tests pass settings objects of their own instead of a path.
 */
#include "ui/ConfigView.h"
#include "config/IniFile.h"
#include "config/MailConfig.h"
#include "config/PromoSMSConfig.h"
#include "config/SerwerSMSConfig.h"
#include "ui/RadioGroup.h"

#include "support/Files.h"
#include "support/ScriptedPrompter.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace parcelwick::config;
using namespace parcelwick::ui;

using namespace Qt::StringLiterals;

namespace {
// Searches the whole tree below the dialog, hidden pages included, so a test can read and edit a
// page without bringing it to the front.
template <typename T> T *control(QWidget &dialog, const QString &name)
{
    T *found = dialog.findChild<T *>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// Names the page by its object name, so the tests do not depend on the order of the pages in the
// stack.
QString currentPage(QWidget &dialog, const QString &stack)
{
    return control<QStackedWidget>(dialog, stack)->currentWidget()->objectName();
}

// Clicks the button whose text matches exactly, so the dialog reacts as it does to a user, for
// instance by changing the page or showing a group. The first match ends the search; reaching the
// end of the loop is a failure.
void choose(QWidget &dialog, const QString &group, const QString &item)
{
    for (QAbstractButton *button : control<RadioGroup>(dialog, group)->findChildren<QAbstractButton *>())
        if (button->text() == item)
            return button->click();
    ADD_FAILURE() << "no item " << item.toStdString();
}

// Gives the text of the chosen item rather than its index, which need not be the number stored in
// the file.
QString checkedItem(QWidget &dialog, const QString &group)
{
    auto *radio = control<RadioGroup>(dialog, group);
    return radio->itemText(radio->itemIndex());
}
} // namespace

// Each test gets its own folder and file. Since ini takes its path from dir, dir has to be
// declared first.
class ConfigDialog : public ::testing::Test {
protected:
    QTemporaryDir dir;
    const QString ini = dir.filePath(u"parcelwick.ini"_s);
    ScriptedPrompter prompter;

    // A settings file with the e-mail channel stored as 2 (Exchange) and values on every page.
    void SetUp() override
    {
        TMailConfig mail(ini);
        mail.setMailChannel(mailEXCHANGE);
        mail.setSMSChannel(smsPromo);
        mail.setSenderName(u"Biuro"_s);
        mail.setSMTPHost(u"smtp.example.com"_s);
        mail.setSMTPPort(465);
        // SSL is off while a version is stored: the version group must be hidden and still show
        // the stored choice.
        mail.setUseSSL(false);
        mail.setSSLVersion(sslvTLSv1_1);
        mail.setSenderEmail(u"biuro@example.com"_s);
        mail.setSMTPUser(u"biuro"_s);
        mail.setSMTPPass(u"sekret"_s);
        // This and the next setting have no control on the dialog, like LongSMS and SMSTyp further
        // down. They are set here so that the save test can prove a save leaves them alone.
        mail.setSMTPAuth(true);
        mail.setShowTrayBaloons(false);
        mail.setExchangeProfile(u"Outlook"_s);
        mail.Save();
        // The three settings objects save to the same file one after the other, so each save has
        // to leave the sections written before it in place.
        TPromoSMSConfig promo(ini);
        promo.setUserName(u"promo-login"_s);
        promo.setPassword(u"promo-hasło"_s);
        promo.setNadawca(u"Sklep"_s);
        promo.setTypSMS(smsMax);
        promo.setPLReplace(false);
        promo.setLongSMS(false);
        promo.Save();
        TSerwerSMSConfig serwer(ini);
        serwer.setLogin(u"srv-login"_s);
        serwer.setSMSTyp(srvFull);
        serwer.Save();
    }

    // Runs ShowConfigDialog and `body` on the dialog while it is open. Should the body leave it
    // open, it is closed with a valid port so that no test can hang.
    bool runDialog(const std::function<void(TFrmConfig &)> &body)
    {
        // Has to be queued before ShowConfigDialog, which does not return while the dialog is
        // open. An ASSERT that fails in the body ends only the body, and the closing below still
        // happens.
        QTimer::singleShot(0, qApp, [&body] {
            auto *dialog = qobject_cast<TFrmConfig *>(QApplication::activeModalWidget());
            if (!dialog) {
                ADD_FAILURE() << "the dialog is not open";
                return;
            }
            body(*dialog);
            if (dialog->isVisible()) {
                // The dialog refuses to close on a port that is not a number, and it does so for
                // done() as well, so a valid one goes in first. A body that leaves the dialog open
                // therefore ends with port 587 in the file.
                dialog->findChild<QLineEdit *>(u"tePort"_s)->setText(u"587"_s);
                dialog->done(QDialog::Accepted);
            }
        });
        return ShowConfigDialog(ini, prompter);
    }

    // Opens the file anew each time, so it shows what was really written. "<missing>" marks an
    // absent key, as opposed to an empty value.
    QString stored(QStringView section, QStringView key) const
    {
        return IniFile(ini).value(section, key).value_or(u"<missing>"_s);
    }
};

TEST_F(ConfigDialog, ShowsTheStoredSettingsAndSavesTheEditsOnClose)
{
    const bool saved = runDialog([](TFrmConfig &dialog) {
        EXPECT_EQ(dialog.windowTitle(), u"Konfiguracja programu"_s);
        EXPECT_EQ(control<QTabWidget>(dialog, u"PageControl1"_s)->currentWidget()->objectName(), u"TabSheet2"_s);
        // Channel 2 has no item: the nearest one, with the SMTP page.
        EXPECT_EQ(checkedItem(dialog, u"rgMailChannel"_s), u"Serwer pocztowy"_s);
        EXPECT_EQ(currentPage(dialog, u"pgcMail"_s), u"TabSheet10"_s);
        EXPECT_EQ(control<QLineEdit>(dialog, u"teSMTPServ"_s)->text(), u"smtp.example.com"_s);
        EXPECT_EQ(control<QLineEdit>(dialog, u"tePort"_s)->text(), u"465"_s);
        EXPECT_EQ(control<QLineEdit>(dialog, u"teSMTPPass"_s)->text(), u"sekret"_s);
        EXPECT_EQ(control<QLineEdit>(dialog, u"teSMTPPass"_s)->echoMode(), QLineEdit::Password);
        // Hidden because UseSSL is off, yet filled from the file all the same, as the next line
        // shows.
        EXPECT_FALSE(control<QWidget>(dialog, u"rgSSL"_s)->isVisibleTo(&dialog));
        EXPECT_EQ(checkedItem(dialog, u"rgSSL"_s), u"TLS v1.1"_s);
        EXPECT_EQ(checkedItem(dialog, u"rgSMSOperator"_s), u"PromoSMS"_s);
        EXPECT_EQ(currentPage(dialog, u"pgcSMS"_s), u"TabSheet7"_s);
        EXPECT_EQ(checkedItem(dialog, u"rgTypPromoSMS"_s), u"MAX SMS"_s);
        EXPECT_EQ(control<QLineEdit>(dialog, u"tePromoPass"_s)->text(), u"promo-hasło"_s);
        EXPECT_FALSE(control<QCheckBox>(dialog, u"chkPromoPL"_s)->isChecked());
        EXPECT_EQ(control<QLineEdit>(dialog, u"teSrvSMSUser"_s)->text(), u"srv-login"_s);
        EXPECT_EQ(control<QLineEdit>(dialog, u"teExchangeName"_s)->text(), u"Outlook"_s);
        // Only the test buttons of the accounts chosen are enabled (SMTP and PromoSMS), never
        // Exchange's.
        const auto enabledTestButtons = [&dialog] {
            QStringList enabled;
            int count = 0;
            for (const QPushButton *button : dialog.findChildren<QPushButton *>()) {
                if (button->text() != u"Wyślij wiadomość testową"_s)
                    continue;
                // Counted before the enabled check, so a changed caption shows as a wrong total
                // and cannot pass for a disabled button.
                ++count;
                if (button->isEnabled())
                    enabled << button->objectName();
            }
            EXPECT_EQ(count, 4);
            // Sorted, so the comparison does not depend on the order in which the buttons were
            // created.
            enabled.sort();
            return enabled;
        };
        EXPECT_EQ(enabledTestButtons(), (QStringList{u"Button1"_s, u"Button3"_s}));

        // The SSL check shows and hides its version group; the group is saved either way.
        control<QCheckBox>(dialog, u"chkSSL"_s)->click();
        EXPECT_TRUE(control<QWidget>(dialog, u"rgSSL"_s)->isVisibleTo(&dialog));
        // Chosen while the group is visible and hidden again by the next click. The file must end
        // with SSL at 0 and SSLVersion at 5, so the choice is kept for the day SSL is switched on.
        choose(dialog, u"rgSSL"_s, u"TLS v1.2"_s);
        control<QCheckBox>(dialog, u"chkSSL"_s)->click();
        EXPECT_FALSE(control<QWidget>(dialog, u"rgSSL"_s)->isVisibleTo(&dialog));

        // The port is saved as a number and not as typed: "0587" becomes 587.
        control<QLineEdit>(dialog, u"tePort"_s)->setText(u"0587"_s);
        control<QLineEdit>(dialog, u"teSMTPPass"_s)->setText(u"nowe hasło"_s);
        EXPECT_TRUE(control<QLineEdit>(dialog, u"teTLSFingerprint"_s)->text().isEmpty());
        // The prefix that openssl prints is accepted and kept, only the space in front is dropped.
        // The 64 letters stand for the 64 hex digits of a SHA-256 value.
        control<QLineEdit>(dialog, u"teTLSFingerprint"_s)->setText(u" sha256 Fingerprint="_s + QString(64, u'a'));
        control<QLineEdit>(dialog, u"teTLSCertFile"_s)->setText(u"/etc/ssl/client.pem"_s);
        control<QLineEdit>(dialog, u"teTLSKeyFile"_s)->setText(u"/etc/ssl/client.key"_s);
        choose(dialog, u"rgSMSOperator"_s, u"SerwerSMS"_s);
        EXPECT_EQ(currentPage(dialog, u"pgcSMS"_s), u"TabSheet8"_s);
        EXPECT_EQ(enabledTestButtons(), (QStringList{u"Button1"_s, u"Button4"_s}));
        control<QLineEdit>(dialog, u"teSrvSMSNadawca"_s)->setText(u"Hurtownia"_s);
        // PromoSMS is no longer the chosen operator, yet its edits are saved too: TypSMS ends as
        // 0.
        choose(dialog, u"rgTypPromoSMS"_s, u"Flash SMS"_s);

        QTest::keyClick(&dialog, Qt::Key_Escape); // no way to leave without saving
        EXPECT_TRUE(dialog.isVisible());
        dialog.close(); // the title bar's close button: saves like the menu command
        EXPECT_FALSE(dialog.isVisible());
    });

    EXPECT_TRUE(saved);
    EXPECT_TRUE(prompter.errors.isEmpty()) << prompter.errors.join(u'\n').toStdString();
    // The file held 2, which has no item here; the dialog showed the nearest one, and saving
    // stores that one's number, 1.
    EXPECT_EQ(stored(u"MAILCONF", u"MailChannel"), u"1"_s);
    EXPECT_EQ(stored(u"SMTP", u"ServerPort"), u"587"_s);
    EXPECT_EQ(stored(u"SMTP", u"SSL"), u"0"_s);
    EXPECT_EQ(stored(u"SMTP", u"SSLVersion"), u"5"_s);
    EXPECT_EQ(stored(u"MAILCONF", u"SMSChannel"), u"2"_s);
    EXPECT_EQ(stored(u"SerwerSMS", u"Nazwa"), u"Hurtownia"_s);
    EXPECT_EQ(stored(u"PROMOSMS", u"TypSMS"), u"0"_s);
    // Settings the dialog does not show keep their values.
    EXPECT_EQ(stored(u"SMTP", u"SMTPAuth"), u"1"_s);
    EXPECT_EQ(stored(u"Baloons", u"Show"), u"0"_s);
    EXPECT_EQ(stored(u"PROMOSMS", u"LongSMS"), u"0"_s);
    EXPECT_EQ(stored(u"SerwerSMS", u"TypSMS"), u"1"_s);
    EXPECT_EQ(TMailConfig(ini).SMTPPass(), u"nowe hasło"_s);
    // Not edited, but it has been through a load and a save and must still read back as the same
    // text.
    EXPECT_EQ(TPromoSMSConfig(ini).Password(), u"promo-hasło"_s);
    EXPECT_EQ(stored(u"SMTP", u"TLSFingerprint"), u"sha256 Fingerprint="_s + QString(64, u'a'));
    EXPECT_EQ(stored(u"SMTP", u"TLSCertFile"), u"/etc/ssl/client.pem"_s);
    EXPECT_EQ(stored(u"SMTP", u"TLSKeyFile"), u"/etc/ssl/client.key"_s);
}

TEST_F(ConfigDialog, InputTheFileCannotTakeKeepsTheDialogOpenAndWritesNothing)
{
    struct Case {
        // The object name of the field, the text put in it, and the message expected after the
        // dialog's title and a colon.
        QString field, text, error;
    };
    const Case cases[] = {
        {u"tePort"_s, u""_s, u"'' is not a valid integer value"_s},
        {u"tePort"_s, u"abc"_s, u"'abc' is not a valid integer value"_s},
        {u"tePort"_s, u"58 7"_s, u"'58 7' is not a valid integer value"_s},
        {u"tePort"_s, u"5x"_s, u"'5x' is not a valid integer value"_s},
        {u"tePort"_s, u"99999999999"_s, u"'99999999999' is not a valid integer value"_s},
        // A pasted text with a line break: a settings file holds one line per value.
        {u"teSMTPServ"_s, u"smtp.example.com\nsmtp2"_s,
         u"The value of \"Serwer SMTP\" holds a line break, which a settings file cannot store"_s},
        {u"teTLSFingerprint"_s, u"AB:CD:EF"_s,
         u"The value of \"Odcisk certyfikatu\" is not a SHA-256 fingerprint: 64 hex digits, as openssl x509 "
         "-fingerprint -sha256 prints them"_s},
        {u"tePromoHost"_s, u"https://a.example\r\n"_s,
         u"The value of \"Adres usługi SMS\" holds a line break, which a settings file cannot store"_s},
    };
    const QByteArray before = readFile(ini);
    const bool saved = runDialog([&](TFrmConfig &dialog) {
        QAction *saveClose = dialog.findChild<QAction *>(u"aSaveClose"_s);
        ASSERT_NE(saveClose, nullptr);
        EXPECT_EQ(saveClose->text(), u"Zapisz i &zamknij"_s);
        // A valid edit in another field. While any field is bad it must not reach the settings
        // object, which keeps "Biuro", but it must survive all the refusals and be saved at the
        // end.
        control<QLineEdit>(dialog, u"teNazwa"_s)->setText(u"Nowa nazwa"_s);
        // The order matters for the check after the loop: the last case fails on tePromoHost, so
        // TabSheet1 is the page expected in front, while the dialog opened on TabSheet2.
        for (const Case &c : cases) {
            SCOPED_TRACE(c.field.toStdString() + " " + c.text.toStdString());
            prompter.errors.clear();
            auto *field = control<QLineEdit>(dialog, c.field);
            // The old text goes back at the end of the round, so that each case has a single bad
            // field and a single message.
            const QString kept = field->text();
            field->setText(c.text);
            saveClose->trigger();
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(prompter.errors, QStringList{u"Konfiguracja programu: "_s + c.error});
            // All fields are checked before the first is copied: with a bad fingerprint, for
            // example, the port in the settings object is still 465.
            EXPECT_EQ(dialog.mailConfig().SMTPPort(), 465); // nothing copied
            EXPECT_EQ(dialog.mailConfig().SenderName(), u"Biuro"_s);
            EXPECT_EQ(readFile(ini), before);
            field->setText(kept);
        }
        // The page with the field is brought forward, and every edit is still there.
        EXPECT_EQ(control<QTabWidget>(dialog, u"PageControl1"_s)->currentWidget()->objectName(), u"TabSheet1"_s);
        EXPECT_EQ(control<QLineEdit>(dialog, u"teNazwa"_s)->text(), u"Nowa nazwa"_s);
        control<QLineEdit>(dialog, u"tePort"_s)->setText(u"2525"_s);
        // The message of the last case is still in the list and would fail the check after the
        // dialog has closed.
        prompter.errors.clear();
        saveClose->trigger();
        EXPECT_FALSE(dialog.isVisible());
    });
    EXPECT_TRUE(saved);
    EXPECT_TRUE(prompter.errors.isEmpty());
    EXPECT_EQ(stored(u"SMTP", u"ServerPort"), u"2525"_s);
    EXPECT_EQ(stored(u"SMTP", u"UserName"), u"Nowa nazwa"_s);
}

TEST_F(ConfigDialog, TabOrderOfTheSMTPPage)
{
    // Declared before the dialog, so they are destroyed after it. The dialog is never shown: the
    // focus chain exists as soon as the controls do.
    TMailConfig mail(ini);
    TPromoSMSConfig promo(ini);
    TSerwerSMSConfig serwer(ini);
    TFrmConfig dialog(mail, promo, serwer, prompter);
    QStringList order;
    QWidget *w = dialog.findChild<QWidget *>(u"teNazwa"_s);
    // The chain is a ring of all the widgets, labels and containers included, so only line edits
    // and check boxes are noted. The walk ends at seven names; the limit of 200 steps stops it if
    // there are fewer, and a missing first field leaves the list empty.
    for (int steps = 0; w && steps < 200 && order.size() < 7; ++steps, w = w->nextInFocusChain())
        if (qobject_cast<QLineEdit *>(w) || qobject_cast<QCheckBox *>(w))
            order << w->objectName();
    EXPECT_EQ(order, (QStringList{u"teNazwa"_s, u"teSMTPServ"_s, u"tePort"_s, u"chkSSL"_s, u"teEmail"_s,
                                  u"teSMTPUsername"_s, u"teSMTPPass"_s}));
}

TEST_F(ConfigDialog, ClosingWithoutChangesLeavesTheFileAsItWas)
{
    {
        // SetUp stored channel 2, which the dialog saves as 1, so without this step the file would
        // change though nothing was edited.
        TMailConfig mail(ini);
        mail.setMailChannel(mailSMTP); // a value the dialog shows as it is
        mail.Save();
    }
    const QByteArray before = readFile(ini);
    EXPECT_TRUE(runDialog([](TFrmConfig &dialog) { dialog.close(); }));
    EXPECT_EQ(readFile(ini), before);
    EXPECT_TRUE(prompter.errors.isEmpty());
}

TEST_F(ConfigDialog, OnTheCallersObjectsTheEditsStayInThem)
{
    TMailConfig mail(ini);
    TPromoSMSConfig promo(ini);
    TSerwerSMSConfig serwer(ini);
    // Queued by hand, as runDialog opens the dialog on a path and this test needs the overload
    // that takes the settings objects.
    QTimer::singleShot(0, qApp, [] {
        auto *dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit *>(u"tePort"_s)->setText(u"2525"_s);
        dialog->findChild<QLineEdit *>(u"tePromoUser"_s)->setText(u"nowy"_s);
        dialog->close();
    });
    EXPECT_TRUE(ShowConfigDialog(mail, promo, serwer, prompter));
    // The caller's objects hold the new values without being loaded again, and the file has them
    // as well.
    EXPECT_EQ(mail.SMTPPort(), 2525);
    EXPECT_EQ(promo.UserName(), u"nowy"_s);
    EXPECT_EQ(stored(u"SMTP", u"ServerPort"), u"2525"_s);
    EXPECT_EQ(stored(u"PROMOSMS", u"UserName"), u"nowy"_s);
}

TEST_F(ConfigDialog, AFileThatCannotBeWrittenIsReportedOnce)
{
    const bool saved = runDialog([this](TFrmConfig &dialog) {
        // Edits for two settings objects, so a save that reported each failed write would give two
        // messages where one is expected.
        control<QLineEdit>(dialog, u"teNazwa"_s)->setText(u"Nowa nazwa"_s);
        control<QLineEdit>(dialog, u"tePromoUser"_s)->setText(u"nowy"_s);
        // Taken away only now, with the dialog open: the settings were loaded normally and the
        // save is the first thing to fail.
        ASSERT_TRUE(QFile::remove(ini));
        ASSERT_TRUE(QDir().mkpath(ini)); // a folder where the file was: no write can succeed
        dialog.close();
    });
    EXPECT_FALSE(saved);
    EXPECT_EQ(prompter.errors, QStringList{u"Konfiguracja programu: Unable to write to "_s + ini +
                                           u": it is not a regular file (a folder)"_s});
}

// The SMTP page's account list: an account added, filled in, renamed and another removed reach the
// file as their sections when the dialog closes; the page shows the chosen account's fields, and
// the fallbacks stand on the channel pages.
TEST_F(ConfigDialog, AccountsAreAddedRenamedAndRemovedAndTheFileShowsThem)
{
    {
        // A named account lives in a section of its own, here "SMTP:old", while the default
        // account keeps the plain "SMTP".
        TMailConfig old(ini, u"old"_s);
        old.setSMTPHost(u"smtp.old.example"_s);
        old.Save();
    }
    EXPECT_TRUE(runDialog([this](TFrmConfig &dialog) {
        EXPECT_EQ(dialog.accountNames(), (QStringList{u"default"_s, u"old"_s}));
        // Names are compared without regard to case, so "OLD" clashes with "old". This refusal and
        // the next, for a name with a space, each add one message.
        EXPECT_FALSE(dialog.addAccount(u"OLD"_s)); // taken
        EXPECT_FALSE(dialog.addAccount(u"bad name"_s));
        EXPECT_EQ(prompter.errors.size(), 2);
        // The new account becomes the one shown, so the two edits that follow belong to it and not
        // to the default.
        ASSERT_TRUE(dialog.addAccount(u"home"_s));
        control<QLineEdit>(dialog, u"teSMTPServ"_s)->setText(u"smtp.home.example"_s);
        control<QLineEdit>(dialog, u"teSMTPPass"_s)->setText(u"home-secret"_s);
        // Renaming must carry over the edits just made, though none of them has been saved yet.
        ASSERT_TRUE(dialog.renameShownAccount(u"family"_s));
        EXPECT_EQ(control<QLineEdit>(dialog, u"teSMTPServ"_s)->text(), u"smtp.home.example"_s);
        ASSERT_TRUE(dialog.showAccount(0)); // the default's fields again
        EXPECT_EQ(control<QLineEdit>(dialog, u"teSMTPServ"_s)->text(), u"smtp.example.com"_s);
        // Positions follow accountNames(): 0 is the default, 1 is "old", and the account just
        // renamed comes last.
        ASSERT_TRUE(dialog.showAccount(1));
        EXPECT_EQ(control<QLineEdit>(dialog, u"teSMTPServ"_s)->text(), u"smtp.old.example"_s);
        EXPECT_TRUE(control<QPushButton>(dialog, u"btnRemoveAccount"_s)->isEnabled());
        ASSERT_TRUE(dialog.removeShownAccount());
        EXPECT_EQ(dialog.accountNames(), (QStringList{u"default"_s, u"family"_s}));
        control<QLineEdit>(dialog, u"teFallbackAccounts"_s)->setText(u"family"_s);
        // The channel's number serves as the item's index, so the items have to stay in the order
        // of those numbers; the file gets 2.
        control<QComboBox>(dialog, u"cbSMSFallback"_s)->setCurrentIndex(smsSerwer);
    }));
    EXPECT_EQ(stored(u"SMTP:family", u"ServerName"), u"smtp.home.example"_s);
    EXPECT_NE(stored(u"SMTP:family", u"SMTPPass"), u"home-secret"_s); // protected
    EXPECT_EQ(TMailConfig(ini, u"family"_s).SMTPPass(), u"home-secret"_s);
    // Removing an account deletes its whole section on saving. "home" was renamed before the save,
    // so its section must not appear either.
    EXPECT_FALSE(IniFile(ini).sectionNames().contains(u"SMTP:old"_s));
    EXPECT_FALSE(IniFile(ini).sectionNames().contains(u"SMTP:home"_s));
    EXPECT_EQ(stored(u"SMTP", u"ServerName"), u"smtp.example.com"_s);
    EXPECT_EQ(stored(u"MAILCONF", u"FallbackAccounts"), u"family"_s);
    EXPECT_EQ(stored(u"MAILCONF", u"SMSFallback"), u"2"_s);

    // An unknown name in the fallback list keeps the dialog open, as a bad port does.
    EXPECT_TRUE(runDialog([this](TFrmConfig &dialog) {
        // The first name exists and the second does not: one bad entry is enough to refuse the
        // whole list.
        control<QLineEdit>(dialog, u"teFallbackAccounts"_s)->setText(u"family, nosuch"_s);
        dialog.done(QDialog::Accepted);
        EXPECT_TRUE(dialog.isVisible());
        // The body ends with the dialog still open; runDialog closes it, and this corrected list
        // is what gets saved.
        control<QLineEdit>(dialog, u"teFallbackAccounts"_s)->setText(u"default"_s);
    }));
    EXPECT_EQ(stored(u"MAILCONF", u"FallbackAccounts"), u"default"_s);
}
