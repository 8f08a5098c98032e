/*
 * Builds the configuration dialog, moves values between its controls and the settings objects, and
 * saves those objects once it has closed. ConfigToControls() fills the controls before the dialog
 * runs; done() lets it close only after ControlsToConfig() has checked and copied them back;
 * SaveConfig() then writes to disk. The SMTP fields serve one account at a time, so both copies go
 * through shownAccount(), while channel choices, fallbacks and the Exchange fields belong to
 * MailConf. Radio groups and stacked pages are tied by index, and the same indexes are stored as
 * enum values.
 */
#include "ui/ConfigView.h"

#include "channels/ChannelError.h"
#include "config/ConfigError.h"
#include "oauth/OAuthSignIn.h"
#include "presentation/Prompter.h"
#include "smtp/SmtpConnection.h"
#include "ui/ConfigWidgets.h"
#include "ui/RadioGroup.h"
#include "ui/Theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <optional>

using namespace parcelwick::channels;
using namespace parcelwick::config;
using namespace parcelwick::oauth;
using namespace parcelwick::presentation;
using namespace parcelwick::smtp;
using namespace parcelwick::ui;

using namespace Qt::StringLiterals;
using namespace parcelwick::ui::config;

namespace {
const QString PromoSMSName = u"PromoSMS"_s;
const QString SerwerSMSName = u"SerwerSMS"_s;
// Only marked for translation here and translated in testButton(), since a constant is set up
// before a translator can be installed. The context must stay TFrmConfig to match the tr() used
// there.
const char *const TestButtonText = QT_TRANSLATE_NOOP("TFrmConfig", "Wyślij wiadomość testową");
// A test button is enabled by updateTestButtons() for the account shown; Exchange's never is.
QPushButton *testButton(const QString &name, const QString &action, QWidget *parent)
{
    auto *button = named(new QPushButton(TFrmConfig::tr(TestButtonText), parent), name);
    button->setProperty("action", action);
    button->setEnabled(false);
    return button;
}

// The page for a channel that is switched off: one bold text that wraps, in a label named after
// the page.
QWidget *noticePage(const QString &name, const QString &text, QWidget *parent)
{
    auto *page = named(new QWidget(parent), name);
    auto *layout = new QVBoxLayout(page);
    QLabel *notice = boldCentred(text, name + u"Notice", page);
    notice->setWordWrap(true);
    layout->addWidget(notice);
    return page;
}

// A page of radio group | inner pages, with a splitter between them.
QWidget *channelPage(const QString &name, RadioGroup *group, QStackedWidget *pages, QWidget *parent)
{
    auto *page = named(new QWidget(parent), name);
    auto *layout = new QVBoxLayout(page); // the caller may add rows below
    layout->setContentsMargins(4, 4, 4, 4);
    auto *splitter = new QSplitter(Qt::Horizontal, page);
    // Keeps the user from dragging either side down to nothing, which would hide the channel
    // choice or its settings.
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(group);
    splitter->addWidget(pages);
    // Extra width goes to the pages at index 1; the radio group keeps its own.
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter);
    return page;
}
} // namespace

// Keeps references to the three settings objects and the prompter, so they must outlive the
// dialog. The controls hold no settings until ConfigToControls() is called.
TFrmConfig::TFrmConfig(TMailConfig &AMailConf, TPromoSMSConfig &APromoSMSConf, TSerwerSMSConfig &ASerwerSMSConf,
                       IPrompter &prompter, QWidget *AOwner)
    : QDialog(AOwner)
    , m_prompter(prompter)
    , MailConf(AMailConf)
    , PromoSMSConf(APromoSMSConf)
    , SerwerSMSConf(ASerwerSMSConf)
{
    loadAccounts(); // before the controls, whose signals may ask for the account shown
    buildWindow();
}

void TFrmConfig::buildWindow()
{
    setObjectName(u"FrmConfig"_s);
    setWindowTitle(tr("Konfiguracja programu"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize); // a fixed border: not resizable

    auto *menu = named(new QMenuBar(this), u"JvMainMenu1"_s);
    // Keeps the menu inside the window on platforms that would otherwise move it to a shared menu
    // bar at the top of the screen.
    menu->setNativeMenuBar(false);
    QAction *aSaveClose = menu->addAction(tr("Zapisz i &zamknij"));
    aSaveClose->setObjectName(u"aSaveClose"_s);
    // Closing a QDialog leads to done(), so this takes the same path as the title bar's button,
    // with the controls checked and copied first.
    connect(aSaveClose, &QAction::triggered, this, &QWidget::close);
    layout->setMenuBar(menu);

    PageControl1 = named(new QTabWidget(this), u"PageControl1"_s);
    PageControl1->setTabPosition(QTabWidget::South);
    PageControl1->setMinimumSize(614, 337);
    // The SMS page is built first, so nothing in it may yet touch the controls of the mail page.
    TabSheet1 = buildSMSPage();
    TabSheet2 = buildMailPage();
    PageControl1->addTab(TabSheet1, themeIcon(u"phone"_s, QStyle::SP_ComputerIcon), tr("UStawienia SMS"));
    PageControl1->addTab(TabSheet2, themeIcon(u"mail-unread"_s, QStyle::SP_DriveNetIcon), tr("Poczta e-mail"));
    PageControl1->setCurrentWidget(TabSheet2);
    layout->addWidget(PageControl1);
}

// The pages are added in the order of the radio items: 0 is the notice, 1 PromoSMS, 2 SerwerSMS.
// The group's index is passed straight to the stack and stored as TSMSChannel, so a new operator
// needs the same place in all three.
QWidget *TFrmConfig::buildSMSPage()
{
    rgSMSOperator = named(new RadioGroup(tr("Wybór operatora"), {tr("Brak obsługi SMS"), PromoSMSName, SerwerSMSName}),
                          u"rgSMSOperator"_s);
    pgcSMS = named(new QStackedWidget, u"pgcSMS"_s);
    pgcSMS->addWidget(noticePage(u"TabSheet6"_s, tr("Wysyłka SMS jest wyłączona."), pgcSMS));
    pgcSMS->addWidget(buildPromoSMSPage());
    pgcSMS->addWidget(buildSerwerSMSPage());
    // Before the connections, because updateTestButtons() also reads the mail page's radio group
    // and button, which do not exist yet.
    rgSMSOperator->setItemIndex(smsNONE);
    connect(rgSMSOperator, &RadioGroup::itemIndexChanged, pgcSMS, &QStackedWidget::setCurrentIndex);
    connect(rgSMSOperator, &RadioGroup::itemIndexChanged, this, &TFrmConfig::updateTestButtons);
    QWidget *page = channelPage(u"TabSheet1"_s, rgSMSOperator, pgcSMS, this);
    // The cast holds because channelPage() gives the page a QVBoxLayout; the fallback row goes
    // below the splitter, so it stays visible whichever operator is chosen.
    buildFallbackRows(qobject_cast<QVBoxLayout *>(page->layout()), page, true);
    return page;
}

QWidget *TFrmConfig::buildPromoSMSPage()
{
    auto *page = named(new QWidget(pgcSMS), u"TabSheet7"_s);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(boldCentred(tr("Konfiguracja usługi \"%1\"").arg(PromoSMSName), u"lblPromoTitle"_s, page));
    QFormLayout *form = fieldForm();
    tePromoUser = edit(u"tePromoUser"_s, page);
    tePromoPass = maskedEdit(u"tePromoPass"_s, page);
    tePromoNadawca = edit(u"tePromoNadawca"_s, page);
    chkPromoPL =
        named(new QCheckBox(tr("Zamieniaj polskie znaki diakrytyczne na pozbawione akcentów"), page), u"chkPromoPL"_s);
    tePromoHost = edit(u"tePromoHost"_s, page);
    form->addRow(tr("Nazwa użytkownika"), tePromoUser);
    form->addRow(tr("Hasło"), tePromoPass);
    form->addRow(tr("Nadawca *"), tePromoNadawca);
    form->addRow(QString(), chkPromoPL);
    form->addRow(tr("Adres usługi SMS"), tePromoHost);
    layout->addLayout(form);
    layout->addStretch(1);
    // The item index is stored as TPromoSMSType, so the order of these texts is part of the file's
    // meaning.
    rgTypPromoSMS = named(new RadioGroup(tr("Typ wiadomości SMS"),
                                         {u"Flash SMS"_s, u"Eko SMS"_s, u"MAX SMS"_s, u"Faster SMS"_s}, 4, page),
                          u"rgTypPromoSMS"_s);
    layout->addWidget(rgTypPromoSMS);
    btnTestPromoSMS = testButton(u"Button3"_s, u"aTestPromoSMS"_s, page);
    connect(btnTestPromoSMS, &QPushButton::clicked, this, [this] { testAccount(TestedAccount::PromoSMS); });
    addButtonRow(layout, btnTestPromoSMS);
    return page;
}

// Laid out like the PromoSMS page, but with no choice of message type and no replacing of Polish
// letters.
QWidget *TFrmConfig::buildSerwerSMSPage()
{
    auto *page = named(new QWidget(pgcSMS), u"TabSheet8"_s);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(boldCentred(tr("Konfiguracja usługi \"%1\"").arg(SerwerSMSName), u"lblSrvTitle"_s, page));
    QFormLayout *form = fieldForm();
    teSrvSMSUser = edit(u"teSrvSMSUser"_s, page);
    teSrvSMSPass = maskedEdit(u"teSrvSMSPass"_s, page);
    teSrvSMSNadawca = edit(u"teSrvSMSNadawca"_s, page);
    teSrvSMSREST = edit(u"teSrvSMSREST"_s, page);
    form->addRow(tr("Nazwa użytkownika"), teSrvSMSUser);
    form->addRow(tr("Hasło"), teSrvSMSPass);
    form->addRow(tr("Nadawca *"), teSrvSMSNadawca);
    form->addRow(tr("Adres usługi SMS"), teSrvSMSREST);
    layout->addLayout(form);
    layout->addStretch(1);
    btnTestSerwerSMS = testButton(u"Button4"_s, u"aTestSerwerSMS"_s, page);
    connect(btnTestSerwerSMS, &QPushButton::clicked, this, [this] { testAccount(TestedAccount::SerwerSMS); });
    addButtonRow(layout, btnTestSerwerSMS);
    return page;
}

QWidget *TFrmConfig::buildMailPage()
{
    // The index is stored as TMailChannel and also selects the page in pgcMail: 0 the notice, 1
    // the SMTP settings.
    rgMailChannel =
        named(new RadioGroup(tr("Kanał transmisji"), {tr("Nieużywane"), tr("Serwer pocztowy")}), u"rgMailChannel"_s);
    pgcMail = named(new QStackedWidget, u"pgcMail"_s);
    pgcMail->addWidget(
        noticePage(u"TabSheet12"_s, tr("Wysyłka za pomocą poczty elektronicznej jest wyłączona."), pgcMail));
    pgcMail->addWidget(buildSMTPPage());
    pgcMail->addWidget(buildExchangePage()); // no item of the group selects it
    rgMailChannel->setItemIndex(mailNONE);
    connect(rgMailChannel, &RadioGroup::itemIndexChanged, pgcMail, &QStackedWidget::setCurrentIndex);
    connect(rgMailChannel, &RadioGroup::itemIndexChanged, this, &TFrmConfig::updateTestButtons);
    QWidget *page = channelPage(u"TabSheet2"_s, rgMailChannel, pgcMail, this);
    buildFallbackRows(qobject_cast<QVBoxLayout *>(page->layout()), page, false);
    return page;
}

// Every field on this page shows the account chosen in the row at the top, except that row itself.
// The account row, the OAuth rows and the TLS rows are built by their own methods but share this
// page and, for the last two, its form.
QWidget *TFrmConfig::buildSMTPPage()
{
    auto *page = named(new QWidget(pgcMail), u"TabSheet10"_s);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(boldCentred(tr("Konfiguracja serwera SMTP"), u"lblSMTPTitle"_s, page));
    buildAccountRow(layout, page);
    QFormLayout *form = fieldForm();
    teNazwa = edit(u"teNazwa"_s, page, tr("Nazwa wyświetlana"));
    teSMTPServ = edit(u"teSMTPServ"_s, page, tr("Adres serwera poczty"));
    auto *portLabel = new QLabel(u"Port"_s, page);
    tePort = edit(u"tePort"_s, page, u"587"_s);
    // Wide enough for six zeros in the current font, plus 16 pixels for the frame and margins.
    tePort->setFixedWidth(tePort->fontMetrics().horizontalAdvance(u"000000"_s) + 16);
    // labelOf() finds a field's caption through the buddy. Rows built by hand, like this one with
    // the server address, need it set explicitly.
    portLabel->setBuddy(tePort);
    chkSSL = named(new QCheckBox(u"SSL/TLS"_s, page), u"chkSSL"_s);
    teEmail = edit(u"teEmail"_s, page, tr("Adres e-mail"));
    auto *separator = named(new QFrame(page), u"Bevel1"_s);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    teSMTPUsername = edit(u"teSMTPUsername"_s, page, tr("Nazwa użytkownika"));
    teSMTPPass = maskedEdit(u"teSMTPPass"_s, page, tr("Hasło"));

    auto *serverRow = new QHBoxLayout;
    serverRow->addWidget(teSMTPServ, 1);
    serverRow->addWidget(portLabel);
    serverRow->addWidget(tePort);
    serverRow->addWidget(chkSSL);
    form->addRow(tr("Nazwa"), teNazwa);
    auto *serverLabel = new QLabel(tr("Serwer SMTP"), page);
    serverLabel->setBuddy(teSMTPServ);
    form->addRow(serverLabel, serverRow);
    form->addRow(tr("Adres e-mail"), teEmail);
    form->addRow(separator);
    form->addRow(tr("Użytkownik"), teSMTPUsername);
    form->addRow(tr("Hasło"), teSMTPPass);
    buildOAuthRows(form, page);
    buildTlsRows(form, page);
    layout->addLayout(form);
    layout->addStretch(1);

    // The item index is stored as TSSLVersion, so items may not be reordered or left out.
    rgSSL = named(new RadioGroup(tr("Wersja szyfrowania SSL"),
                                 {u"SSL v2"_s, u"SSL v23"_s, u"SSL v3"_s, u"TLS v1"_s, u"TLS v1.1"_s, u"TLS v1.2"_s}, 6,
                                 page),
                  u"rgSSL"_s);
    // toggled comes only on a change, so the state that fits the unchecked box has to be set by
    // hand. Hiding the group does not reset it: its index is saved whether SSL is on or off.
    rgSSL->setVisible(false);
    connect(chkSSL, &QCheckBox::toggled, rgSSL, &QWidget::setVisible);
    layout->addWidget(rgSSL);
    btnTestSMTP = testButton(u"Button1"_s, u"aTestSMTP"_s, page);
    connect(btnTestSMTP, &QPushButton::clicked, this, [this] { testAccount(TestedAccount::Smtp); });
    addButtonRow(layout, btnTestSMTP);
    return page;
}

// All three values are optional. ControlsToConfig() checks the form of the fingerprint, but of the
// two file paths only that they hold no line break; a missing file is not noticed here.
void TFrmConfig::buildTlsRows(QFormLayout *form, QWidget *page)
{
    auto *separator = named(new QFrame(page), u"BevelTls"_s);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    teTLSFingerprint =
        edit(u"teTLSFingerprint"_s, page, tr("SHA-256, np. z: openssl x509 -noout -fingerprint -sha256"));
    teTLSFingerprint->setToolTip(tr("Certyfikat serwera o tym odcisku jest zaufany bez względu na wystawcę i nazwę; "
                                    "żaden inny nie jest."));
    teTLSCertFile = edit(u"teTLSCertFile"_s, page, tr("Plik PEM (opcjonalnie)"));
    teTLSKeyFile = edit(u"teTLSKeyFile"_s, page, tr("Plik PEM (opcjonalnie)"));
    form->addRow(separator);
    form->addRow(tr("Odcisk certyfikatu"), teTLSFingerprint);
    form->addRow(tr("Certyfikat klienta"), teTLSCertFile);
    form->addRow(tr("Klucz klienta"), teTLSKeyFile);
}

// These values are kept in MailConf for the whole program, not per SMTP account. The test button
// is connected to nothing and stays disabled.
QWidget *TFrmConfig::buildExchangePage()
{
    auto *page = named(new QWidget(pgcMail), u"TabSheet11"_s);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(boldCentred(tr("Konfiguracja Outlook/EXCHANGE"), u"lblExchangeTitle"_s, page));
    QFormLayout *form = fieldForm();
    teExchangeName = edit(u"teExchangeName"_s, page);
    teExchangePass = maskedEdit(u"teExchangePass"_s, page);
    form->addRow(tr("Nazwa profilu"), teExchangeName);
    form->addRow(tr("Hasło użytkownika"), teExchangePass);
    layout->addLayout(form);
    addButtonRow(layout, testButton(u"Button2"_s, u"aTestOUtlook"_s, page));
    layout->addStretch(1);
    auto *note = named(new QLabel(page), u"JvHTLabel1"_s);
    note->setTextFormat(Qt::RichText);
    note->setText(tr("<b>Uwaga!</b><br>"
                     "Jeśli logujesz się do lokalnego profilu MS Outlook, <br>"
                     "nazwę użytkownika oraz hasło należy zostawić puste.<br>"
                     "<br>"
                     "Pola należy wypełnić <b>wyłącznie</b> w przypadku logowania się do profilu MS Exchange."));
    layout->addWidget(note);
    return page;
}

// Used to name a field in an error message. QFormLayout makes the field the buddy of a label it
// creates from text, so most rows need nothing more; a field without a label is named by its
// object name.
QString TFrmConfig::labelOf(const QWidget *field) const
{
    const auto labels = findChildren<QLabel *>();
    for (const QLabel *label : labels)
        if (label->buddy() == field)
            return label->text();
    return field->objectName();
}

// Fills every control from the settings objects, both when the dialog opens and after the shown
// account changes. Edits not yet copied are lost, so callers inside the dialog run
// ControlsToConfig() first.
void TFrmConfig::ConfigToControls()
{
    // A stored value past the last item selects the last item (an e-mail channel of 2 shows
    // the SMTP account and is saved back as 1).
    rgMailChannel->setItemIndex(MailConf.MailChannel());
    const TMailConfig &smtp = shownAccount();
    // Sets the combo box to m_shownAccount, so that index must already be the new one.
    fillAccountList();
    teFallbackAccounts->setText(MailConf.FallbackAccounts());
    // A stored value past the last item shows as "Brak". Passed on as it is, it would leave
    // nothing selected, and the index -1 would be saved as 255.
    cbSMSFallback->setCurrentIndex(MailConf.SMSFallback() <= smsSerwer ? int(MailConf.SMSFallback()) : 0);
    teNazwa->setText(smtp.SenderName());
    teSMTPServ->setText(smtp.SMTPHost());
    tePort->setText(QString::number(smtp.SMTPPort()));
    chkSSL->setChecked(smtp.UseSSL());
    teEmail->setText(smtp.SenderEmail());
    teSMTPUsername->setText(smtp.SMTPUser());
    teSMTPPass->setText(smtp.SMTPPass());
    const QString provider = smtp.OAuth2Provider().trimmed();
    // Drops the extra item added below for an account shown earlier, so switching accounts does
    // not pile up unknown names.
    while (cbOAuthProvider->count() > KnownOAuthProviders)
        cbOAuthProvider->removeItem(KnownOAuthProviders);
    // findData() is case-sensitive and the keys are lower case: "Google" in the file becomes
    // "google" and finds item 0. An empty provider selects nothing.
    int providerIndex = provider.isEmpty() ? -1 : cbOAuthProvider->findData(provider.toLower());
    if (!provider.isEmpty() && providerIndex < 0) { // a name we do not know: shown, and kept as it is
        // The name serves as its own key, so chosenOAuthProvider() hands it back unchanged on
        // saving.
        cbOAuthProvider->addItem(provider, provider);
        providerIndex = cbOAuthProvider->count() - 1;
    }
    cbOAuthProvider->setCurrentIndex(providerIndex);
    teOAuthClientId->setText(smtp.OAuth2ClientId());
    teOAuthClientSecret->setText(smtp.OAuth2ClientSecret());
    teOAuthAuthURL->setText(smtp.OAuth2AuthURL());
    teOAuthTokenURL->setText(smtp.OAuth2TokenURL());
    teOAuthScope->setText(smtp.OAuth2Scope());
    cbSMTPSignIn->setCurrentIndex(smtp.OAuth2Configured() ? SignInOAuth : SignInPassword);
    // Called directly as well, because the combo boxes signal only a change. Two accounts with the
    // same provider give no signal, yet one may be signed in and the other not.
    updateOAuthRows();
    updateOAuthStatus();
    rgSSL->setItemIndex(smtp.SSLVersion());
    // From here on only texts and indexes are copied; the fingerprint is shown as stored and is
    // checked when it is copied back.
    teTLSFingerprint->setText(smtp.TLSFingerprint());
    teTLSCertFile->setText(smtp.TLSCertFile());
    teTLSKeyFile->setText(smtp.TLSKeyFile());
    teExchangeName->setText(MailConf.ExchangeProfile());
    teExchangePass->setText(MailConf.ExchangeProfilePass());

    rgSMSOperator->setItemIndex(MailConf.SMSChannel());
    // Takes the index back from the group instead of the stored value, so the page matches the
    // item really selected.
    pgcSMS->setCurrentIndex(rgSMSOperator->itemIndex());

    rgTypPromoSMS->setItemIndex(PromoSMSConf.TypSMS());
    tePromoUser->setText(PromoSMSConf.UserName());
    tePromoPass->setText(PromoSMSConf.Password());
    tePromoNadawca->setText(PromoSMSConf.Nadawca());
    chkPromoPL->setChecked(PromoSMSConf.PLReplace());
    tePromoHost->setText(PromoSMSConf.RESTServer());

    teSrvSMSUser->setText(SerwerSMSConf.Login());
    teSrvSMSPass->setText(SerwerSMSConf.Password());
    teSrvSMSNadawca->setText(SerwerSMSConf.Nadawca());
    teSrvSMSREST->setText(SerwerSMSConf.RESTServer());
    // Last, when both radio groups have their final items, since the buttons depend on them.
    updateTestButtons();
}

// Reports the problem, then brings the field's tab to the front so the user can correct it. Every
// refusal in ControlsToConfig() that concerns a field comes through here or through
// checkFallbackList().
void TFrmConfig::refuse(const QString &text, QLineEdit *field)
{
    m_prompter.reportError(windowTitle(), text);
    PageControl1->setCurrentWidget(TabSheet1->isAncestorOf(field) ? TabSheet1 : TabSheet2);
    // The tab is switched first, so this asks whether the field can be seen on it. A field of a
    // channel that is switched off, or in a hidden row, cannot take the focus; then only the tab
    // changes.
    if (field->isVisibleTo(this)) {
        field->setFocus();
        field->selectAll();
    }
}

// Copies the screen into the settings objects and answers whether it could. Closing, testing and
// every change of account depend on it, so a single bad field blocks them all, even one on a page
// not shown.
bool TFrmConfig::ControlsToConfig()
{
    // Checked before anything is copied, so input the file cannot take leaves the settings
    // objects as they were and the dialog open with every edit. The port is the one converted
    // field.
    bool portOk = false;
    // An empty field or text such as "587x" fails the conversion. The number is kept in a local
    // until all checks have passed.
    const qint32 port = tePort->text().toInt(&portOk, 10);
    if (!portOk) {
        refuse(u"'%1' is not a valid integer value"_s.arg(tePort->text()), tePort);
        return false;
    }
    // A settings file holds one line per value; a pasted text may bring line breaks. Passwords
    // are stored in their protected form, which has none.
    const bool oauth = cbSMTPSignIn->currentIndex() == SignInOAuth;
    // Must match the condition in updateOAuthRows(), so that the fields checked and copied are the
    // ones the user can see.
    const bool customOAuth = oauth && cbOAuthProvider->currentData().toString() == u"custom";
    QList<QLineEdit *> plainFields = {teNazwa,      teSMTPServ,      teEmail,     teSMTPUsername, teTLSCertFile,
                                      teTLSKeyFile, teExchangeName,  tePromoUser, tePromoNadawca, tePromoHost,
                                      teSrvSMSUser, teSrvSMSNadawca, teSrvSMSREST};
    // The OAuth 2.0 fields count only where they are copied.
    if (oauth)
        plainFields << teOAuthClientId;
    if (customOAuth)
        plainFields << teOAuthAuthURL << teOAuthTokenURL << teOAuthScope;
    // Both characters are looked for, since either one alone can end a line. The first field with
    // a break is reported and the rest wait for the next attempt.
    for (QLineEdit *field : std::as_const(plainFields)) {
        if (field->text().contains(u'\n') || field->text().contains(u'\r')) {
            refuse(u"The value of \"%1\" holds a line break, which a settings file cannot store"_s.arg(labelOf(field)),
                   field);
            return false;
        }
    }

    // A blank field is allowed and means that no fingerprint is set. Anything else must parse as
    // one.
    if (!teTLSFingerprint->text().trimmed().isEmpty() && !parseSha256Fingerprint(teTLSFingerprint->text())) {
        refuse(u"The value of \"%1\" is not a SHA-256 fingerprint: 64 hex digits, as openssl x509 -fingerprint "
               u"-sha256 prints them"_s.arg(labelOf(teTLSFingerprint)),
               teTLSFingerprint);
        return false;
    }

    // The last check, and it shows its own message. Below this line nothing can refuse, which is
    // what keeps a failed copy from being half done.
    if (!checkFallbackList())
        return false;
    MailConf.setFallbackAccounts(teFallbackAccounts->text().trimmed());
    // The casts from here on rely on each group or list having its items in the order of the enum.
    MailConf.setSMSFallback(TSMSChannel(quint8(cbSMSFallback->currentIndex())));
    MailConf.setSMSChannel(TSMSChannel(quint8(rgSMSOperator->itemIndex())));
    MailConf.setMailChannel(TMailChannel(quint8(rgMailChannel->itemIndex())));
    MailConf.setExchangeProfile(teExchangeName->text());
    MailConf.setExchangeProfilePass(teExchangePass->text());
    // For the default account this is MailConf itself; for a named one only the SMTP values below
    // go to its own object.
    TMailConfig &smtp = shownAccount();
    smtp.setSenderName(teNazwa->text());
    smtp.setSMTPHost(teSMTPServ->text());
    smtp.setSMTPPort(port);
    smtp.setUseSSL(chkSSL->isChecked());
    smtp.setSenderEmail(teEmail->text());
    smtp.setSMTPUser(teSMTPUsername->text());
    smtp.setSMTPPass(teSMTPPass->text());
    // The index is copied even while the group is hidden, so switching SSL off and on again keeps
    // the version.
    smtp.setSSLVersion(TSSLVersion(quint8(rgSSL->itemIndex())));
    smtp.setTLSFingerprint(teTLSFingerprint->text().trimmed());
    smtp.setTLSCertFile(teTLSCertFile->text());
    smtp.setTLSKeyFile(teTLSKeyFile->text());
    if (oauth) {
        // Has to come before the setters below, which make the settings equal to the screen and
        // would hide the change. After a fresh sign-in both already agree, so the new token stays.
        if (oauthClientChanged())
            smtp.setOAuth2RefreshToken({}); // given to the client it replaces
        smtp.setOAuth2Provider(chosenOAuthProvider());
        smtp.setOAuth2ClientId(teOAuthClientId->text());
        smtp.setOAuth2ClientSecret(teOAuthClientSecret->text());
        // For the other providers the stored addresses and scope are left untouched, including any
        // set by hand in the file.
        if (customOAuth) {
            smtp.setOAuth2AuthURL(teOAuthAuthURL->text());
            smtp.setOAuth2TokenURL(teOAuthTokenURL->text());
            smtp.setOAuth2Scope(teOAuthScope->text());
        }
    } else {
        smtp.setOAuth2Provider({}); // the rest is kept for a later switch back
    }
    // The provider, client ID or token may just have changed, and the dialog may stay open, as
    // after a test or a switch of account.
    updateOAuthStatus();

    PromoSMSConf.setTypSMS(TPromoSMSType(quint8(rgTypPromoSMS->itemIndex())));
    PromoSMSConf.setUserName(tePromoUser->text());
    PromoSMSConf.setPassword(tePromoPass->text());
    PromoSMSConf.setNadawca(tePromoNadawca->text());
    PromoSMSConf.setPLReplace(chkPromoPL->isChecked());
    PromoSMSConf.setRESTServer(tePromoHost->text());

    SerwerSMSConf.setLogin(teSrvSMSUser->text());
    SerwerSMSConf.setPassword(teSrvSMSPass->text());
    SerwerSMSConf.setNadawca(teSrvSMSNadawca->text());
    SerwerSMSConf.setRESTServer(teSrvSMSREST->text());
    return true;
}

// Saves the objects one by one, so a failure in one does not keep the others from being written.
// All messages are collected and shown together at the end.
bool TFrmConfig::SaveConfig()
{
    QStringList failures;
    const auto save = [&failures](auto &config) {
        try {
            config.Save();
        } catch (const ConfigError &e) {
            // The objects may share one file, and a file that cannot be written would give the
            // same message for each of them.
            if (!failures.contains(e.text()))
                failures << e.text();
        }
    };
    save(MailConf);
    // After MailConf is written, because saveAccounts() opens the file itself and its own save has
    // to include those values.
    saveAccounts(failures);
    save(PromoSMSConf);
    save(SerwerSMSConf);
    if (!failures.isEmpty())
        m_prompter.reportError(windowTitle(), failures.join(u'\n'));
    // False means that at least one part was not written; the others may well have been.
    return failures.isEmpty();
}

// Accepting, rejecting and closing a QDialog all end here, so the controls cannot be skipped.
// Returning without calling the base method keeps the dialog open with every edit in place.
void TFrmConfig::done(int result)
{
    // A check under way is waited for: it runs on this dialog's settings objects.
    if (m_checking || !ControlsToConfig())
        return;
    QDialog::done(result);
}

void TFrmConfig::keyPressEvent(QKeyEvent *event)
{
    // Escape means "cancel" in a dialog, and this one has no way to close without saving.
    if (event->key() == Qt::Key_Escape) {
        // Marks the key as handled, so it is not passed on to a parent widget either.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// The settings objects hold the new values even when false is returned; only the writing failed.
// The controls are filled before exec(), and saving starts after the dialog has closed.
bool ShowConfigDialog(TMailConfig &mail, TPromoSMSConfig &promo, TSerwerSMSConfig &serwer, IPrompter &prompter,
                      QWidget *parent)
{
    TFrmConfig dialog(mail, promo, serwer, prompter, parent);
    dialog.ConfigToControls();
    dialog.exec(); // closes only once the controls were copied into the settings objects
    return dialog.SaveConfig();
}

// The settings objects live only for this call, so a caller that keeps its own must read the file
// again to see the changes.
bool ShowConfigDialog(const QString &settingsPath, IPrompter &prompter, QWidget *parent)
{
    // Read in this order when the dialog opens, so it shows what the file holds now.
    TMailConfig mail(settingsPath);
    TPromoSMSConfig promo(settingsPath);
    TSerwerSMSConfig serwer(settingsPath);
    return ShowConfigDialog(mail, promo, serwer, prompter, parent);
}
