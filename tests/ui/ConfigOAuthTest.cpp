/*
 * Drives the OAuth 2.0 sign-in of the configuration dialog from the click on its button to the
 * refresh token in the settings file. Each test queues its steps through runDialog, because
 * ShowConfigDialog blocks until the dialog closes. A click on the sign-in button blocks in turn,
 * and meanwhile BrowserStandIn receives the https address the dialog opens, visits it at the
 * test's OAuthProvider and may act on the wait dialog. After that the tests compare three places:
 * the status label, the dialog's settings object and the file read afresh. The prompter collects
 * the messages a user would have seen.
 */
#include "config/IniFile.h"
#include "config/MailConfig.h"
#include "config/PromoSMSConfig.h"
#include "config/SerwerSMSConfig.h"
#include "ui/ConfigView.h"

#include "support/Files.h"
#include "support/OAuthProvider.h"
#include "support/ScriptedPrompter.h"
#include "support/Wait.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>

using namespace parcelwick::config;

using namespace Qt::StringLiterals;

namespace {
// The failure is recorded with the control's name and null is still returned, as ASSERT_NE cannot
// be used in a function that returns a value. Callers use the pointer at once, so the type and the
// object name must both match the dialog's.
template <typename T> T *control(QWidget &parent, const QString &name)
{
    T *found = parent.findChild<T *>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// The sign-in's wait dialog while it is open.
QDialog *signInDialog()
{
    // Looks among the top-level windows and skips hidden ones, so a wait dialog that is closed but
    // not yet destroyed counts as gone. BrowserStandIn relies on that null to know that the
    // sign-in has ended.
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows)
        if (window->objectName() == u"dlgOAuthSignIn" && window->isVisible())
            return qobject_cast<QDialog *>(window);
    return nullptr;
}

// Picks the item by its shown text. The assertion leaves this function only, so after a missing
// item the calling test goes on with the old choice and a recorded failure.
void choose(QWidget &dialog, const QString &combo, const QString &item)
{
    auto *box = control<QComboBox>(dialog, combo);
    const int index = box->findText(item);
    ASSERT_GE(index, 0) << item.toStdString();
    box->setCurrentIndex(index);
}

QString status(QWidget &dialog)
{
    return control<QLabel>(dialog, u"lblOAuthStatus"_s)->text();
}

void clickSignIn(QWidget &dialog)
{
    control<QPushButton>(dialog, u"btnOAuthSignIn"_s)->click();
}
} // namespace

// Stands in for the browser the dialog opens: asks the authorization address once the dialog's
// own event loop runs, then lets the test act on the visit while the wait dialog is open.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    // When false, the provider's redirect is not requested, so the sign-in stays pending and the
    // test has to end it, by pasting the address or by cancelling.
    bool followRedirect = true;
    // Optional; runs after the visit and before the wait for the dialog to close, so it is the
    // place to click in the wait dialog.
    std::function<void(const BrowserVisit &)> afterVisit;
    QList<QUrl> opened;

public Q_SLOTS:
    // Called by QDesktopServices through its name, given as "open" in SetUp, which is why it has
    // to be a slot of a Q_OBJECT class.
    void open(const QUrl &url)
    {
        opened << url;
        // The address is copied into the lambda, as the reference may no longer hold when the
        // timer fires after this slot has returned.
        QTimer::singleShot(0, this, [this, url] {
            const BrowserVisit visit = visitInBrowser(url, followRedirect);
            EXPECT_TRUE(visit.error.isEmpty()) << visit.error.toStdString();
            if (afterVisit)
                afterVisit(visit);
            // A sign-in that never ends would hold the test: it is closed, and that is a failure.
            if (!waitFor([] { return signInDialog() == nullptr; })) {
                // Rejecting the dialog lets the blocked click on the sign-in button return, so the
                // test ends with this failure instead of hanging.
                ADD_FAILURE() << "the wait dialog is still open";
                signInDialog()->reject();
            }
        });
    }
};

class ConfigOAuth : public ::testing::Test {
protected:
    QTemporaryDir dir;
    const QString ini = dir.filePath(u"parcelwick.ini"_s);
    ScriptedPrompter prompter;
    OAuthProvider provider;
    BrowserStandIn browser;

    void SetUp() override
    {
        ASSERT_TRUE(provider.isValid());
        // The registration holds for the whole process and points at a member of this fixture, so
        // TearDown has to withdraw it before the fixture is destroyed.
        QDesktopServices::setUrlHandler(u"https"_s, &browser, "open");
        TMailConfig mail(ini);
        mail.setMailChannel(mailSMTP);
        mail.setSMTPHost(u"smtp.example.com"_s);
        // This address is also what the sign-in is expected to send to the provider as login_hint.
        mail.setSMTPUser(u"biuro@example.com"_s);
        mail.Save();
        // Every key of the file written once, so a close without changes leaves it as it is.
        TPromoSMSConfig(ini).Save();
        TSerwerSMSConfig(ini).Save();
    }
    void TearDown() override { QDesktopServices::unsetUrlHandler(u"https"_s); }

    // Runs ShowConfigDialog with `body` on the open dialog, which is then closed.
    bool runDialog(const std::function<void(TFrmConfig &)> &body)
    {
        // Queued before the blocking call, so it runs in the dialog's event loop. Holding `body`
        // by reference works because runDialog does not return before the dialog has closed. An
        // ASSERT that fails in the body leaves only the body, and the dialog is still closed
        // below.
        QTimer::singleShot(0, qApp, [&body] {
            auto *dialog = qobject_cast<TFrmConfig *>(QApplication::activeModalWidget());
            if (!dialog) {
                ADD_FAILURE() << "the dialog is not open";
                return;
            }
            body(*dialog);
            if (dialog->isVisible())
                dialog->close();
        });
        return ShowConfigDialog(ini, prompter);
    }

    // OAuth 2.0 with the test's provider as "Inny".
    void chooseTestProvider(TFrmConfig &dialog, const QString &clientSecret = {})
    {
        choose(dialog, u"cbSMTPSignIn"_s, u"OAuth 2.0"_s);
        choose(dialog, u"cbOAuthProvider"_s, u"Inny"_s);
        control<QLineEdit>(dialog, u"teOAuthClientId"_s)->setText(provider.clientId);
        control<QLineEdit>(dialog, u"teOAuthClientSecret"_s)->setText(clientSecret);
        control<QLineEdit>(dialog, u"teOAuthAuthURL"_s)->setText(provider.authorizeUrl());
        control<QLineEdit>(dialog, u"teOAuthTokenURL"_s)->setText(provider.tokenUrl());
        control<QLineEdit>(dialog, u"teOAuthScope"_s)->setText(u"mail.send"_s);
    }

    // Reads the file afresh on each call. "<missing>" tells a key that is absent from one stored
    // with an empty value.
    QString stored(QStringView key) const { return IniFile(ini).value(u"SMTP", key).value_or(u"<missing>"_s); }

    // No label of the dialog, and no report, shows the secret.
    void expectNowhere(QWidget &dialog, const QString &secret)
    {
        // The search covers hidden labels too. The secret must not be empty, since contains()
        // finds an empty string in every text.
        const auto labels = dialog.findChildren<QLabel *>();
        for (const QLabel *label : labels)
            EXPECT_FALSE(label->text().contains(secret)) << label->objectName().toStdString();
        for (const QString &report : prompter.errors + prompter.informed)
            EXPECT_FALSE(report.contains(secret)) << report.toStdString();
    }
};

// Follows the token through its stations: the status label, the dialog's settings object while the
// dialog is open, and the file after it has closed.
TEST_F(ConfigOAuth, SigningInInTheBrowserStoresTheRefreshToken)
{
    const bool saved = runDialog([this](TFrmConfig &dialog) {
        // Passwords until OAuth 2.0 is chosen; the endpoint fields only for "Inny".
        EXPECT_EQ(control<QComboBox>(dialog, u"cbSMTPSignIn"_s)->currentText(), u"Hasło"_s);
        // isVisibleTo asks whether the control would show inside the dialog, whatever the state of
        // the dialog's own window.
        EXPECT_FALSE(control<QWidget>(dialog, u"btnOAuthSignIn"_s)->isVisibleTo(&dialog));
        choose(dialog, u"cbSMTPSignIn"_s, u"OAuth 2.0"_s);
        choose(dialog, u"cbOAuthProvider"_s, u"Google"_s);
        EXPECT_TRUE(control<QWidget>(dialog, u"teOAuthClientSecret"_s)->isVisibleTo(&dialog));
        EXPECT_FALSE(control<QWidget>(dialog, u"teOAuthTokenURL"_s)->isVisibleTo(&dialog));
        chooseTestProvider(dialog);
        EXPECT_TRUE(control<QWidget>(dialog, u"teOAuthTokenURL"_s)->isVisibleTo(&dialog));
        EXPECT_EQ(status(dialog), u"Nie zalogowano"_s);

        clickSignIn(dialog); // returns once the wait dialog closed

        // One click opens the browser once; a second address here would mean a second sign-in.
        EXPECT_EQ(browser.opened.size(), 1);
        EXPECT_EQ(signInDialog(), nullptr);
        EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
        EXPECT_EQ(status(dialog), u"Zalogowano"_s);
        EXPECT_EQ(dialog.mailConfig().OAuth2RefreshToken(), provider.refreshToken);
        expectNowhere(dialog, provider.refreshToken);
    });

    EXPECT_TRUE(saved);
    EXPECT_TRUE(prompter.errors.isEmpty()) << prompter.errors.join(u'\n').toStdString();
    ASSERT_EQ(provider.authorizations.size(), 1);
    // The provider's record of the request: the challenge method is S256, the scope comes from the
    // dialog's field and the login hint from the SMTP user of the account.
    EXPECT_EQ(provider.authorizations[0].value(u"code_challenge_method"_s), u"S256"_s);
    EXPECT_EQ(provider.authorizations[0].value(u"scope"_s), u"mail.send"_s);
    EXPECT_EQ(provider.authorizations[0].value(u"login_hint"_s), u"biuro@example.com"_s);
    // Stored protected: the token's text is not in the file, and it reads back as it was given.
    EXPECT_NE(stored(u"OAuth2RefreshToken"), u"<missing>"_s);
    EXPECT_FALSE(readFile(ini).contains(provider.refreshToken.toUtf8()));
    const TMailConfig reread(ini);
    EXPECT_EQ(reread.OAuth2RefreshToken(), provider.refreshToken);
    // What the dialog lists as "Inny" is stored as "custom".
    EXPECT_EQ(reread.OAuth2Provider(), u"custom"_s);
    EXPECT_EQ(reread.OAuth2ClientId(), provider.clientId);
    EXPECT_EQ(reread.OAuth2TokenURL(), provider.tokenUrl());
}

TEST_F(ConfigOAuth, AFailedSignInIsReportedOnceAndStoresNothing)
{
    struct Case {
        const char *name;
        bool deny;
        QString clientSecret; // what the controls hold; the provider wants "secret-Right-4kQ9zT2wXc"
        QString reported;
    };
    const Case cases[] = {
        {"the user refuses", true, u"secret-Right-4kQ9zT2wXc"_s, u"access_denied"_s},
        {"a wrong client secret", false, u"secret-Wrong-8pL3mV6nBd"_s, u"invalid_client"_s},
    };
    // From here on the provider asks for this secret. The first case sends the right one, so only
    // the refusal can make it fail; the second is not refused, so only the secret can.
    provider.clientSecret = u"secret-Right-4kQ9zT2wXc"_s;
    // Closing the dialog saves the controls, so each case would find the client ID and endpoints
    // of the one before; the file is put back to this state first.
    const QByteArray fresh = readFile(ini);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(ini, fresh));
        provider.deny = c.deny;
        prompter.errors.clear();
        runDialog([&](TFrmConfig &dialog) {
            chooseTestProvider(dialog, c.clientSecret);
            clickSignIn(dialog);
            EXPECT_EQ(signInDialog(), nullptr);
            // An assertion, because the lines below read the first entry. The count is checked
            // again after the dialog has closed, to show that closing reports nothing more.
            ASSERT_EQ(prompter.errors.size(), 1);
            EXPECT_TRUE(prompter.errors[0].startsWith(u"Logowanie OAuth 2.0: "_s)) << prompter.errors[0].toStdString();
            EXPECT_TRUE(prompter.errors[0].contains(c.reported)) << prompter.errors[0].toStdString();
            EXPECT_EQ(status(dialog), u"Nie zalogowano"_s);
            // The settings object is left alone until a sign-in succeeds.
            EXPECT_TRUE(dialog.mailConfig().OAuth2Provider().isEmpty());
            EXPECT_TRUE(dialog.mailConfig().OAuth2RefreshToken().isEmpty());
            expectNowhere(dialog, c.clientSecret);
        });
        EXPECT_EQ(prompter.errors.size(), 1);
        // Not even an empty entry is written for a token that was never received.
        EXPECT_EQ(stored(u"OAuth2RefreshToken"), u"<missing>"_s);
        EXPECT_TRUE(TMailConfig(ini).OAuth2RefreshToken().isEmpty());
    }
}

TEST_F(ConfigOAuth, TheAddressTheBrowserShowsCanBePasted)
{
    browser.followRedirect = false; // the browser on another machine cannot reach the listener
    // Runs while the wait dialog is open and pastes two addresses: first one that must be refused,
    // then the one the provider really redirected to.
    browser.afterVisit = [](const BrowserVisit &visit) {
        QDialog *wait = signInDialog();
        ASSERT_NE(wait, nullptr);
        EXPECT_EQ(wait->windowTitle(), u"Logowanie OAuth 2.0"_s);
        EXPECT_TRUE(control<QLineEdit>(*wait, u"teOAuthAddress"_s)->isReadOnly());
        auto *pasted = control<QLineEdit>(*wait, u"teOAuthPasted"_s);
        auto *use = control<QPushButton>(*wait, u"btnOAuthUsePasted"_s);
        auto *problem = control<QLabel>(*wait, u"lblOAuthProblem"_s);
        ASSERT_TRUE(visit.location.isValid());

        // Another sign-in's answer is refused and the dialog stays open for the right one.
        QUrl foreign = visit.location;
        // The copy differs from the true answer in its state alone, so nothing else can be the
        // cause of the refusal. The old item has to go first, since addQueryItem appends and would
        // leave two states in the address.
        QUrlQuery query(foreign);
        query.removeAllQueryItems(u"state"_s);
        query.addQueryItem(u"state"_s, u"someone-else"_s);
        foreign.setQuery(query);
        pasted->setText(foreign.toString());
        use->click();
        EXPECT_TRUE(problem->isVisibleTo(wait));
        EXPECT_TRUE(problem->text().contains(u"another sign-in"_s)) << problem->text().toStdString();
        EXPECT_EQ(signInDialog(), wait);

        // Fully encoded, as toString() would otherwise decode some of the percent-encoded
        // characters for display.
        pasted->setText(visit.location.toString(QUrl::FullyEncoded));
        use->click();
        EXPECT_FALSE(problem->isVisibleTo(wait));
    };
    runDialog([this](TFrmConfig &dialog) {
        chooseTestProvider(dialog);
        clickSignIn(dialog);
        EXPECT_EQ(status(dialog), u"Zalogowano"_s);
    });
    EXPECT_TRUE(prompter.errors.isEmpty()) << prompter.errors.join(u'\n').toStdString();
    EXPECT_EQ(TMailConfig(ini).OAuth2RefreshToken(), provider.refreshToken);
}

TEST_F(ConfigOAuth, CancellingTheWaitStoresNothing)
{
    // With the redirect not followed no answer can arrive, so the sign-in is still waiting when
    // the cancel button is clicked.
    browser.followRedirect = false;
    browser.afterVisit = [](const BrowserVisit &) {
        ASSERT_NE(signInDialog(), nullptr);
        control<QPushButton>(*signInDialog(), u"btnOAuthCancel"_s)->click();
    };
    runDialog([this](TFrmConfig &dialog) {
        chooseTestProvider(dialog);
        clickSignIn(dialog);
        EXPECT_EQ(status(dialog), u"Nie zalogowano"_s);
    });
    // Cancelling is the user's own choice and is not reported as an error.
    EXPECT_TRUE(prompter.errors.isEmpty());
    EXPECT_TRUE(TMailConfig(ini).OAuth2RefreshToken().isEmpty());
}

TEST_F(ConfigOAuth, SettingsThatCannotSignInAreReportedBeforeTheBrowserOpens)
{
    // Two faults in one dialog, each adding one report. The client ID is put back before the
    // second click, so that the address with http in place of https is the only thing left to
    // complain about.
    runDialog([this](TFrmConfig &dialog) {
        chooseTestProvider(dialog);
        control<QLineEdit>(dialog, u"teOAuthClientId"_s)->clear();
        clickSignIn(dialog);
        control<QLineEdit>(dialog, u"teOAuthClientId"_s)->setText(provider.clientId);
        control<QLineEdit>(dialog, u"teOAuthAuthURL"_s)->setText(u"http://example.com/authorize"_s);
        clickSignIn(dialog);
    });
    EXPECT_TRUE(browser.opened.isEmpty());
    ASSERT_EQ(prompter.errors.size(), 2);
    EXPECT_TRUE(prompter.errors[0].contains(u"OAuth2ClientId"_s)) << prompter.errors[0].toStdString();
    EXPECT_TRUE(prompter.errors[1].contains(u"OAuth2AuthURL"_s)) << prompter.errors[1].toStdString();
}

// A file signed in to the "Inny" provider, closed after one change of the controls.
TEST_F(ConfigOAuth, ClosingKeepsTheTokenOnlyForTheClientItWasGivenTo)
{
    const QString token = u"rt-Stored-5Xc8Vb2Nm7Qw4Er9"_s;
    {
        TMailConfig mail(ini);
        // Spelled with a capital on purpose: the dialog must still show it as "Inny", and a close
        // without changes must leave the spelling alone, while a sign-in writes "custom".
        mail.setOAuth2Provider(u"Custom"_s);
        mail.setOAuth2ClientId(u"client-A"_s);
        mail.setOAuth2RefreshToken(token);
        mail.setOAuth2AuthURL(u"https://auth.example.com/authorize"_s);
        mail.setOAuth2TokenURL(u"https://auth.example.com/token"_s);
        mail.Save();
    }
    const QByteArray signedIn = readFile(ini);
    struct Case {
        const char *name;
        std::function<void(TFrmConfig &)> change;
        QString status; // after the change
        // What a fresh read of the file must give after the dialog has closed; a null string
        // stands for a value that was emptied.
        QString provider, clientId, refreshToken;
        bool fileAsItWas = false;
    };
    const Case cases[] = {
        {"nothing", [](TFrmConfig &) {}, u"Zalogowano"_s, u"Custom"_s, u"client-A"_s, token, true},
        {"the client ID", [](TFrmConfig &d) { control<QLineEdit>(d, u"teOAuthClientId"_s)->setText(u"client-B"_s); },
         u"Nie zalogowano"_s, u"Custom"_s, u"client-B"_s, QString()},
        {"the provider", [](TFrmConfig &d) { choose(d, u"cbOAuthProvider"_s, u"Microsoft"_s); }, u"Nie zalogowano"_s,
         u"microsoft"_s, u"client-A"_s, QString()},
        // Passwords again: only the provider is emptied, the rest waits for a switch back.
        {"passwords", [](TFrmConfig &d) { choose(d, u"cbSMTPSignIn"_s, u"Hasło"_s); }, u"Zalogowano"_s, QString(),
         u"client-A"_s, token},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(ini, signedIn));
        runDialog([&](TFrmConfig &dialog) {
            EXPECT_EQ(control<QComboBox>(dialog, u"cbOAuthProvider"_s)->currentText(), u"Inny"_s);
            EXPECT_EQ(control<QLineEdit>(dialog, u"teOAuthTokenURL"_s)->text(), u"https://auth.example.com/token"_s);
            EXPECT_EQ(status(dialog), u"Zalogowano"_s);
            // The status follows the controls at once, before anything is saved: with "client-B"
            // in place of "client-A" it falls back to "Nie zalogowano", since the stored token was
            // given to another client.
            c.change(dialog);
            EXPECT_EQ(status(dialog), c.status);
        });
        const TMailConfig reread(ini);
        EXPECT_EQ(reread.OAuth2Provider(), c.provider);
        EXPECT_EQ(reread.OAuth2ClientId(), c.clientId);
        EXPECT_EQ(reread.OAuth2RefreshToken(), c.refreshToken);
        // The endpoints the hidden fields held stay in the file.
        EXPECT_EQ(reread.OAuth2TokenURL(), u"https://auth.example.com/token"_s);
        if (c.fileAsItWas) {
            EXPECT_EQ(readFile(ini), signedIn);
        }
    }
    EXPECT_TRUE(prompter.errors.isEmpty()) << prompter.errors.join(u'\n').toStdString();
}

TEST_F(ConfigOAuth, ATokenCommandTakesThePlaceOfTheSignIn)
{
    {
        // No provider is set, only the command, and the dialog must still count this as OAuth 2.0.
        // The scope is there to show that closing the dialog does not drop it, since the file is
        // compared byte for byte.
        TMailConfig mail(ini);
        mail.setOAuth2TokenCommand(u"/usr/local/bin/mail-token"_s);
        mail.setOAuth2Scope(u"explicit-scope"_s);
        mail.Save();
    }
    const QByteArray before = readFile(ini);
    runDialog([](TFrmConfig &dialog) {
        EXPECT_EQ(control<QComboBox>(dialog, u"cbSMTPSignIn"_s)->currentText(), u"OAuth 2.0"_s);
        EXPECT_TRUE(control<QLabel>(dialog, u"lblOAuthTokenCommand"_s)->isVisibleTo(&dialog));
        EXPECT_FALSE(control<QLabel>(dialog, u"lblOAuthStatus"_s)->isVisibleTo(&dialog));
        EXPECT_FALSE(control<QPushButton>(dialog, u"btnOAuthSignIn"_s)->isEnabled());
    });
    EXPECT_EQ(readFile(ini), before);
    EXPECT_TRUE(prompter.errors.isEmpty());
}

#include "ConfigOAuthTest.moc"
