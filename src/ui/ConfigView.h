#pragma once

#include "config/MailConfig.h"
#include "config/PromoSMSConfig.h"
#include "config/SerwerSMSConfig.h"

#include <QDialog>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QVBoxLayout;

namespace parcelwick::presentation {
class IPrompter;
}
namespace parcelwick::ui {
class RadioGroup;
}

// The configuration dialog: the e-mail channel and SMS gateway, the SMTP account and both gateway
// accounts, edited in three settings objects. Every way of closing it copies the controls into
// them; it does not close while the port field holds something that is not a whole number.
//
// The SMTP account signs in with its password or with OAuth 2.0. "Zaloguj…" runs the provider's
// sign-in in the browser and keeps the refresh token it gives in the mail settings; a token
// belongs to the provider and client ID it was given for, and is dropped on close when either
// was changed.
//
// "Wyślij wiadomość testową" checks the account shown, with the values on the screen (copied into
// the settings objects as closing would, not written to the file), and shows the steps in a
// window of their own; only the selected account's button is enabled.
class TFrmConfig : public QDialog {
    Q_OBJECT
public:
    // Edits the three objects, which must outlive the dialog. Reports of the dialog (a port
    // that is not a number, a failed save) go to `prompter`.
    TFrmConfig(TMailConfig &AMailConf, TPromoSMSConfig &APromoSMSConf, TSerwerSMSConfig &ASerwerSMSConf,
               parcelwick::presentation::IPrompter &prompter, QWidget *AOwner = nullptr);

    // Settings objects to controls.
    void ConfigToControls();
    // Controls to settings objects. When the port field is not a whole number, it reports
    // "'<text>' is not a valid integer value", shows the field and copies nothing: false. The
    // same for a line break in a field the settings file stores as plain text.
    [[nodiscard]] bool ControlsToConfig();
    // Writes the three settings objects to the file; each failure goes to the prompter. True
    // when all three were written.
    bool SaveConfig();

    const TMailConfig &mailConfig() const { return MailConf; }

    // The SMTP accounts of the e-mail page: "default" ([SMTP]) first, then the named ones. Each
    // change below is kept in the dialog and reaches the file when the dialog saves; a change
    // that cannot be made (a name that is no account name or that another account has, the
    // default account renamed or removed, controls that cannot be copied) is told to the
    // prompter and is false.
    QStringList accountNames() const;
    // Adds a named account with empty settings and shows it.
    bool addAccount(const QString &name);
    bool renameShownAccount(const QString &name);
    // Removes the account shown, and its name from the fallback list; the default one is shown.
    bool removeShownAccount();
    // Shows the account at index of accountNames() on the SMTP page, once the controls are copied
    // into the one shown now.
    bool showAccount(int index);

    enum class TestedAccount { Smtp, PromoSMS, SerwerSMS };
    // A test button: checks the account with the values on the screen and opens the window of
    // its steps (window-modal, without waiting for it to close). Nothing happens when the
    // controls cannot be copied (reported as on close) or while a check is under way. While it
    // runs, the dialog cannot be closed or edited.
    void testAccount(TestedAccount account);

    // Every way of closing comes here; the dialog stays open while ControlsToConfig() fails.
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildWindow();
    QWidget *buildSMSPage();
    QWidget *buildPromoSMSPage();
    QWidget *buildSerwerSMSPage();
    QWidget *buildMailPage();
    QWidget *buildSMTPPage();
    QWidget *buildExchangePage();
    void buildOAuthRows(QFormLayout *form, QWidget *page);
    // The pinned certificate fingerprint and the client certificate files.
    void buildTlsRows(QFormLayout *form, QWidget *page);
    // The OAuth2Provider the provider list chooses, as the settings object spells it when it
    // names the same one; empty while none is chosen.
    QString chosenOAuthProvider() const;
    // True when the provider list or the client ID differ from what the settings object holds:
    // its refresh token was given to another client.
    bool oauthClientChanged() const;
    void updateOAuthRows();
    void updateOAuthStatus();
    // "Zaloguj…": the sign-in with what the controls hold, in a modal wait dialog.
    void signInWithOAuth();
    // Enables the test button of the account each channel page shows.
    void updateTestButtons();
    // Reports why the dialog cannot close and shows the field at fault.
    void refuse(const QString &text, QLineEdit *field);
    QString labelOf(const QWidget *field) const;
    // The account list and the fallback choices (ConfigAccounts.cpp).
    struct AccountEdit {
        QString name;                        // as shown; empty for [SMTP]
        QString stored;                      // its section's name in the file; empty for [SMTP] and a new account
        std::unique_ptr<TMailConfig> config; // of a named account
    };
    void loadAccounts();
    void buildAccountRow(QVBoxLayout *layout, QWidget *page);
    void buildFallbackRows(QVBoxLayout *layout, QWidget *page, bool sms);
    TMailConfig &shownAccount();
    const TMailConfig &shownAccount() const;
    void fillAccountList();
    // The account names of the fallback list, checked; refuses and is false for an unknown one.
    bool checkFallbackList();
    // Writes the removed, renamed and named accounts; failures are added to failures.
    void saveAccounts(QStringList &failures);
    // An account name the dialog may give: refused (told) when it is not one, or taken.
    bool acceptableName(const QString &name, int except);
    void askAccountName(bool rename);

    parcelwick::presentation::IPrompter &m_prompter;
    TMailConfig &MailConf;
    TPromoSMSConfig &PromoSMSConf;
    TSerwerSMSConfig &SerwerSMSConf;

    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheet1 = nullptr;
    QWidget *TabSheet2 = nullptr;
    // SMS
    parcelwick::ui::RadioGroup *rgSMSOperator = nullptr;
    QStackedWidget *pgcSMS = nullptr;
    QLineEdit *tePromoUser = nullptr;
    QLineEdit *tePromoPass = nullptr;
    QLineEdit *tePromoNadawca = nullptr;
    QCheckBox *chkPromoPL = nullptr;
    QLineEdit *tePromoHost = nullptr;
    parcelwick::ui::RadioGroup *rgTypPromoSMS = nullptr;
    QLineEdit *teSrvSMSUser = nullptr;
    QLineEdit *teSrvSMSPass = nullptr;
    QLineEdit *teSrvSMSNadawca = nullptr;
    QLineEdit *teSrvSMSREST = nullptr;
    // E-mail
    parcelwick::ui::RadioGroup *rgMailChannel = nullptr;
    QStackedWidget *pgcMail = nullptr;
    QLineEdit *teNazwa = nullptr;
    QLineEdit *teSMTPServ = nullptr;
    QLineEdit *tePort = nullptr;
    QCheckBox *chkSSL = nullptr;
    QLineEdit *teEmail = nullptr;
    QLineEdit *teSMTPUsername = nullptr;
    QLineEdit *teSMTPPass = nullptr;
    QFormLayout *smtpForm = nullptr;
    QComboBox *cbSMTPSignIn = nullptr;
    QComboBox *cbOAuthProvider = nullptr;
    QLineEdit *teOAuthClientId = nullptr;
    QLineEdit *teOAuthClientSecret = nullptr;
    QLineEdit *teOAuthAuthURL = nullptr;
    QLineEdit *teOAuthTokenURL = nullptr;
    QLineEdit *teOAuthScope = nullptr;
    QWidget *pnlOAuthStatus = nullptr;
    QLabel *lblOAuthStatus = nullptr;
    QLabel *lblOAuthTokenCommand = nullptr;
    QPushButton *btnOAuthSignIn = nullptr;
    QLineEdit *teTLSFingerprint = nullptr;
    QLineEdit *teTLSCertFile = nullptr;
    QLineEdit *teTLSKeyFile = nullptr;
    parcelwick::ui::RadioGroup *rgSSL = nullptr;
    QPushButton *btnTestSMTP = nullptr;
    QPushButton *btnTestPromoSMS = nullptr;
    QPushButton *btnTestSerwerSMS = nullptr;
    bool m_checking = false;
    QLineEdit *teExchangeName = nullptr;
    QLineEdit *teExchangePass = nullptr;
    std::vector<AccountEdit> m_accounts; // [0]: [SMTP], MailConf
    QStringList m_removedAccounts;       // sections to remove when saving
    int m_shownAccount = 0;
    QComboBox *cbAccount = nullptr;
    QPushButton *btnAddAccount = nullptr;
    QPushButton *btnRenameAccount = nullptr;
    QPushButton *btnRemoveAccount = nullptr;
    QLineEdit *teFallbackAccounts = nullptr;
    QComboBox *cbSMSFallback = nullptr;
};

// The configuration command: reads the settings file at `settingsPath` into three new settings
// objects, shows them in the dialog modally and, once it is closed, writes them to the file; a
// failed write is reported to `prompter`. True when the file was written. The caller then
// re-reads its own settings objects.
bool ShowConfigDialog(const QString &settingsPath, parcelwick::presentation::IPrompter &prompter,
                      QWidget *parent = nullptr);
// The same on settings objects the caller holds: they keep the edits, and are saved on close.
bool ShowConfigDialog(TMailConfig &mail, TPromoSMSConfig &promo, TSerwerSMSConfig &serwer,
                      parcelwick::presentation::IPrompter &prompter, QWidget *parent = nullptr);
