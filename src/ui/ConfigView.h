#pragma once

#include "config/MailConfig.h"
#include "config/PromoSMSConfig.h"
#include "config/SerwerSMSConfig.h"

#include <QDialog>

#include <memory>

class IPrompter;
class QCheckBox;
class QLineEdit;
class QStackedWidget;
class QTabWidget;
class RadioGroup;

// The configuration dialog: the e-mail channel and SMS gateway, the SMTP account and both gateway
// accounts. It works on settings objects of its own, read from the settings file when the
// dialog is made. Every way of closing it saves; it does not close while the port field holds
// something that is not a whole number.
class TFrmConfig : public QDialog {
    Q_OBJECT
public:
    // Reads the settings file at `settingsPath` into the dialog's own three settings objects.
    // Reports of the dialog (a port that is not a number) go to `prompter`.
    TFrmConfig(const QString &settingsPath, IPrompter &prompter, QWidget *AOwner = nullptr);
    ~TFrmConfig() override;

    // Settings objects to controls.
    void ConfigToControls();
    // Controls to settings objects. When the port field is not a whole number, it reports
    // "'<text>' is not a valid integer value", shows the field and copies nothing: false. The
    // same for a line break in a field the settings file stores as plain text.
    [[nodiscard]] bool ControlsToConfig();
    // Writes the three settings objects to the file; each failure goes to the prompter. True
    // when all three were written.
    bool SaveConfig();

    const TMailConfig &mailConfig() const { return *MailConf; }
    const TPromoSMSConfig &promoSMSConfig() const { return *PromoSMSConf; }
    const TSerwerSMSConfig &serwerSMSConfig() const { return *SerwerSMSConf; }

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
    // Reports why the dialog cannot close and shows the field at fault.
    void refuse(const QString &text, QLineEdit *field);
    QString labelOf(const QWidget *field) const;

    IPrompter &m_prompter;
    std::unique_ptr<TMailConfig> MailConf;
    std::unique_ptr<TPromoSMSConfig> PromoSMSConf;
    std::unique_ptr<TSerwerSMSConfig> SerwerSMSConf;

    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheet1 = nullptr;
    QWidget *TabSheet2 = nullptr;
    // SMS
    RadioGroup *rgSMSOperator = nullptr;
    QStackedWidget *pgcSMS = nullptr;
    QLineEdit *tePromoUser = nullptr;
    QLineEdit *tePromoPass = nullptr;
    QLineEdit *tePromoNadawca = nullptr;
    QCheckBox *chkPromoPL = nullptr;
    QLineEdit *tePromoHost = nullptr;
    RadioGroup *rgTypPromoSMS = nullptr;
    QLineEdit *teSrvSMSUser = nullptr;
    QLineEdit *teSrvSMSPass = nullptr;
    QLineEdit *teSrvSMSNadawca = nullptr;
    QLineEdit *teSrvSMSREST = nullptr;
    // E-mail
    RadioGroup *rgMailChannel = nullptr;
    QStackedWidget *pgcMail = nullptr;
    QLineEdit *teNazwa = nullptr;
    QLineEdit *teSMTPServ = nullptr;
    QLineEdit *tePort = nullptr;
    QCheckBox *chkSSL = nullptr;
    QLineEdit *teEmail = nullptr;
    QLineEdit *teSMTPUsername = nullptr;
    QLineEdit *teSMTPPass = nullptr;
    RadioGroup *rgSSL = nullptr;
    QLineEdit *teExchangeName = nullptr;
    QLineEdit *teExchangePass = nullptr;
};

// Opens the configuration dialog modally on the settings file at `settingsPath` and, once it is
// closed, writes what it shows to the file; a failed write is reported to `prompter`. True when
// the file was written. The caller then re-reads its own settings objects.
bool ShowConfigDialog(const QString &settingsPath, IPrompter &prompter, QWidget *parent = nullptr);
