// The SMTP page's OAuth 2.0 rows and the sign-in they start.
#include "ui/ConfigView.h"

#include "channels/ChannelError.h"
#include "oauth/OAuthSignIn.h"
#include "presentation/Prompter.h"
#include "ui/ConfigWidgets.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

using namespace parcelwick::channels;
using namespace parcelwick::oauth;
using namespace parcelwick::presentation;

using namespace Qt::StringLiterals;
using namespace parcelwick::ui::config;

// Adds the sign-in rows to the SMTP page's form. The form is kept in smtpForm because
// updateOAuthRows() hides whole rows, label included, which works only for fields already added to
// it; hence the two update calls at the end.
void TFrmConfig::buildOAuthRows(QFormLayout *form, QWidget *page)
{
    smtpForm = form;
    cbSMTPSignIn = named(new QComboBox(page), u"cbSMTPSignIn"_s);
    cbSMTPSignIn->addItems({tr("Hasło"), u"OAuth 2.0"_s});
    cbOAuthProvider = named(new QComboBox(page), u"cbOAuthProvider"_s);
    // The item data is the key compared with the provider in the settings; the text is only shown.
    // ConfigToControls() removes items from index KnownOAuthProviders on, so that constant has to
    // match the number of items added here.
    cbOAuthProvider->addItem(u"Google"_s, u"google"_s);
    cbOAuthProvider->addItem(u"Microsoft"_s, u"microsoft"_s);
    cbOAuthProvider->addItem(tr("Inny"), u"custom"_s);
    cbOAuthProvider->setCurrentIndex(-1); // none until the file or the user chooses one
    teOAuthClientId = edit(u"teOAuthClientId"_s, page);
    teOAuthClientSecret = maskedEdit(u"teOAuthClientSecret"_s, page, tr("Niepotrzebny dla klienta publicznego"));
    teOAuthAuthURL = edit(u"teOAuthAuthURL"_s, page, u"https://"_s);
    teOAuthTokenURL = edit(u"teOAuthTokenURL"_s, page, u"https://"_s);
    teOAuthScope = edit(u"teOAuthScope"_s, page);

    // The status texts and the button share one widget, so they are shown and hidden as a single
    // row.
    pnlOAuthStatus = named(new QWidget(page), u"pnlOAuthStatus"_s);
    auto *statusRow = new QHBoxLayout(pnlOAuthStatus);
    statusRow->setContentsMargins(0, 0, 0, 0);
    lblOAuthStatus = named(new QLabel(pnlOAuthStatus), u"lblOAuthStatus"_s);
    lblOAuthTokenCommand =
        named(new QLabel(tr("Token dostępu daje polecenie OAuth2TokenCommand z pliku ustawień."), pnlOAuthStatus),
              u"lblOAuthTokenCommand"_s);
    lblOAuthTokenCommand->setWordWrap(true);
    btnOAuthSignIn = named(new QPushButton(tr("Zaloguj…"), pnlOAuthStatus), u"btnOAuthSignIn"_s);
    statusRow->addWidget(lblOAuthStatus);
    statusRow->addWidget(lblOAuthTokenCommand, 1);
    statusRow->addStretch(1);
    statusRow->addWidget(btnOAuthSignIn);

    form->addRow(tr("Logowanie"), cbSMTPSignIn);
    form->addRow(tr("Dostawca"), cbOAuthProvider);
    form->addRow(tr("Identyfikator klienta"), teOAuthClientId);
    form->addRow(tr("Sekret klienta"), teOAuthClientSecret);
    form->addRow(tr("Adres autoryzacji"), teOAuthAuthURL);
    form->addRow(tr("Adres tokenu"), teOAuthTokenURL);
    form->addRow(tr("Zakres"), teOAuthScope);
    form->addRow(QString(), pnlOAuthStatus);

    // Choosing OAuth 2.0 where no provider is set yet offers the first one.
    connect(cbSMTPSignIn, &QComboBox::activated, this, [this](int index) {
        if (index == SignInOAuth && cbOAuthProvider->currentIndex() < 0)
            cbOAuthProvider->setCurrentIndex(0);
    });
    // Unlike activated, this signal also comes when ConfigToControls() sets the index, so the rows
    // follow a loaded account as well.
    connect(cbSMTPSignIn, &QComboBox::currentIndexChanged, this, &TFrmConfig::updateOAuthRows);
    connect(cbOAuthProvider, &QComboBox::currentIndexChanged, this, [this] {
        updateOAuthRows();
        updateOAuthStatus();
    });
    // A refresh token belongs to one client, so editing the client ID can change whether the
    // account counts as signed in.
    connect(teOAuthClientId, &QLineEdit::textChanged, this, &TFrmConfig::updateOAuthStatus);
    connect(btnOAuthSignIn, &QPushButton::clicked, this, &TFrmConfig::signInWithOAuth);
    updateOAuthRows();
    updateOAuthStatus();
}

// Returns the provider as it should be stored. With "Google" in the settings and the key "google"
// chosen, the result is "Google"; with "microsoft" chosen, it is "microsoft". With no item chosen
// the key is empty.
QString TFrmConfig::chosenOAuthProvider() const
{
    const QString chosen = cbOAuthProvider->currentData().toString();
    const QString held = shownAccount().OAuth2Provider();
    // The file's own spelling ("Google") stays while the same provider is chosen.
    return chosen.compare(held.trimmed(), Qt::CaseInsensitive) == 0 ? held : chosen;
}

// Compares the screen with the settings, so it must be asked before the new provider and client ID
// are copied there. Case is ignored for the provider but counts in the client ID; a changed secret
// alone does not make a new client.
bool TFrmConfig::oauthClientChanged() const
{
    return cbOAuthProvider->currentData().toString().compare(shownAccount().OAuth2Provider().trimmed(),
                                                             Qt::CaseInsensitive) != 0 ||
           teOAuthClientId->text().trimmed() != shownAccount().OAuth2ClientId().trimmed();
}

// Password sign-in hides all these rows. The two addresses and the scope appear only for the
// "custom" key, so a provider name known only from the file does not show them either.
void TFrmConfig::updateOAuthRows()
{
    const bool oauth = cbSMTPSignIn->currentIndex() == SignInOAuth;
    const bool custom = oauth && cbOAuthProvider->currentData().toString() == u"custom";
    for (QWidget *field :
         std::initializer_list<QWidget *>{cbOAuthProvider, teOAuthClientId, teOAuthClientSecret, pnlOAuthStatus})
        smtpForm->setRowVisible(field, oauth);
    // The presets give the endpoints and scope of the others; what the file sets stays hidden.
    for (QWidget *field : {teOAuthAuthURL, teOAuthTokenURL, teOAuthScope})
        smtpForm->setRowVisible(field, custom);
}

void TFrmConfig::updateOAuthStatus()
{
    const bool byCommand = !shownAccount().OAuth2TokenCommand().trimmed().isEmpty();
    // The stored token counts only for the client it was given to. Typing another client ID shows
    // the account as not signed in, and typing the old one back restores the status, since nothing
    // is cleared here.
    const bool signedIn = !shownAccount().OAuth2RefreshToken().isEmpty() && !oauthClientChanged();
    lblOAuthStatus->setText(signedIn ? tr("Zalogowano") : tr("Nie zalogowano"));
    lblOAuthStatus->setVisible(!byCommand);
    lblOAuthTokenCommand->setVisible(byCommand);
    btnOAuthSignIn->setEnabled(!byCommand);
}

// Builds the sign-in settings from the screen, starts the sign-in, opens the browser and waits in
// a modal dialog until finished() arrives or the user gives up. The account is changed only after
// success, and the file not at all: that waits for the dialog to close.
void TFrmConfig::signInWithOAuth()
{
    const bool custom = cbOAuthProvider->currentData().toString() == u"custom";
    OAuthSignInSettings settings;
    try {
        // What the controls hold, on an object of no file: the settings object changes only once
        // the sign-in succeeded.
        TMailConfig draft{QString()};
        draft.setOAuth2Provider(chosenOAuthProvider());
        draft.setOAuth2ClientId(teOAuthClientId->text());
        draft.setOAuth2ClientSecret(teOAuthClientSecret->text());
        // With a preset provider these fields are hidden, and text left in them from an earlier
        // "custom" choice must not count. The stored values are used, just as ControlsToConfig()
        // leaves them alone.
        draft.setOAuth2AuthURL(custom ? teOAuthAuthURL->text() : shownAccount().OAuth2AuthURL());
        draft.setOAuth2TokenURL(custom ? teOAuthTokenURL->text() : shownAccount().OAuth2TokenURL());
        draft.setOAuth2Scope(custom ? teOAuthScope->text() : shownAccount().OAuth2Scope());
        draft.setOAuth2TokenCommand(shownAccount().OAuth2TokenCommand());
        draft.setSMTPUser(teSMTPUsername->text());
        settings = OAuthSignInSettings::fromConfig(draft);
    } catch (const ChannelError &e) {
        m_prompter.reportError(tr(OAuthSignInTitle), e.text());
        return;
    }

    OAuthSignIn signIn(settings);
    try {
        signIn.start();
    } catch (const ChannelError &e) {
        m_prompter.reportError(tr(OAuthSignInTitle), e.text());
        return;
    }
    const QUrl address = signIn.authorizationUrl();

    QDialog wait(this);
    wait.setObjectName(u"dlgOAuthSignIn"_s);
    wait.setWindowTitle(tr(OAuthSignInTitle));
    auto *layout = new QVBoxLayout(&wait);
    auto *intro = new QLabel(tr("Dokończ logowanie w przeglądarce. Jeśli się nie otworzyła, otwórz ten adres:"), &wait);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    // Fully encoded, so the address can be copied into a browser with its escapes intact.
    auto *addressField = named(new QLineEdit(address.toString(QUrl::FullyEncoded), &wait), u"teOAuthAddress"_s);
    addressField->setReadOnly(true);
    // A long address is then shown from its start rather than its end.
    addressField->setCursorPosition(0);
    layout->addWidget(addressField);
    auto *pasteLabel = new QLabel(
        tr("Gdy przeglądarka nie wróci do programu, wklej tu adres, który pokazuje po zalogowaniu (albo sam kod):"),
        &wait);
    pasteLabel->setWordWrap(true);
    layout->addWidget(pasteLabel);
    auto *pasteRow = new QHBoxLayout;
    auto *pasted = named(new QLineEdit(&wait), u"teOAuthPasted"_s);
    pasteLabel->setBuddy(pasted);
    auto *use = named(new QPushButton(tr("Użyj"), &wait), u"btnOAuthUsePasted"_s);
    use->setDefault(true);
    pasteRow->addWidget(pasted, 1);
    pasteRow->addWidget(use);
    layout->addLayout(pasteRow);
    auto *problem = named(new QLabel(&wait), u"lblOAuthProblem"_s);
    problem->setWordWrap(true);
    problem->setVisible(false);
    layout->addWidget(problem);
    auto *cancel = named(new QPushButton(tr("Anuluj"), &wait), u"btnOAuthCancel"_s);
    // Keeps Enter from triggering the cancel button; it submits the pasted text instead.
    cancel->setAutoDefault(false);
    addButtonRow(layout, cancel);

    connect(use, &QPushButton::clicked, &wait, [&signIn, pasted, use, problem] {
        // An empty answer means the text was accepted. Otherwise it is the reason, shown under the
        // field, and the user can try again.
        const QString why = signIn.submitPasted(pasted->text());
        problem->setText(why);
        problem->setVisible(!why.isEmpty());
        if (why.isEmpty()) { // the code is being exchanged; finished() closes the dialog
            pasted->setEnabled(false);
            use->setEnabled(false);
        }
    });
    connect(cancel, &QPushButton::clicked, &wait, &QDialog::reject);
    std::optional<OAuthSignInResult> result;
    connect(&signIn, &OAuthSignIn::finished, &wait, [&wait, &result](const OAuthSignInResult &r) {
        result = r;
        wait.done(r.ok ? QDialog::Accepted : QDialog::Rejected);
    });

    // The result is not tested, because the dialog shows the address for opening by hand.
    QDesktopServices::openUrl(address);
    // If finished() has already come, its done() ran before the dialog was opened, and exec()
    // would then wait for a signal that is not coming again.
    if (!result)
        wait.exec();
    if (!result) { // closed by the user
        // Ends the attempt still under way; the account keeps whatever token it had.
        signIn.cancel();
        return;
    }
    if (!result->ok) {
        // The dialog has closed by now, so the error is reported over the configuration dialog.
        m_prompter.reportError(tr(OAuthSignInTitle), result->error);
        return;
    }
    // The token is the client's that signed in: the settings object names it from now on.
    shownAccount().setOAuth2Provider(chosenOAuthProvider());
    shownAccount().setOAuth2ClientId(teOAuthClientId->text());
    // Stored together with the provider and client ID, so that oauthClientChanged() finds no
    // difference when the controls are next copied and the new token is not thrown away.
    shownAccount().setOAuth2RefreshToken(result->refreshToken);
    updateOAuthStatus();
}
