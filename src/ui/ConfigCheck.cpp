// The test buttons of the configuration dialog: the account shown, checked with what the screen holds.
#include "ui/ConfigView.h"

#include "sms/GatewayCheck.h"
#include "smtp/SmtpCheck.h"
#include "ui/AccountCheckWindow.h"
#include "ui/RadioGroup.h"

#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>

using namespace parcelwick::channels;
using namespace parcelwick::ui;

using namespace Qt::StringLiterals;

void TFrmConfig::updateTestButtons()
{
    btnTestSMTP->setEnabled(rgMailChannel->itemIndex() == mailSMTP);
    btnTestPromoSMS->setEnabled(rgSMSOperator->itemIndex() == smsPromo);
    btnTestSerwerSMS->setEnabled(rgSMSOperator->itemIndex() == smsSerwer);
}

void TFrmConfig::testAccount(TestedAccount account)
{
    // The settings objects take what the screen shows, as closing would; the file is written
    // only when the dialog closes.
    if (m_checking || !ControlsToConfig())
        return;
    m_checking = true;
    PageControl1->setEnabled(false);
    if (QMenuBar *menu = findChild<QMenuBar *>())
        menu->setEnabled(false);
    CheckReport report;
    QString title;
    switch (account) {
    case TestedAccount::Smtp:
        title = u"SMTP"_s;
        report = parcelwick::smtp::checkSmtpAccount(shownAccount());
        updateOAuthStatus(); // a refresh token the provider replaced is the one saved on close
        break;
    case TestedAccount::PromoSMS:
        title = u"PromoSMS"_s;
        report = parcelwick::sms::checkPromoSMSAccount(PromoSMSConf);
        break;
    case TestedAccount::SerwerSMS:
        title = u"SerwerSMS"_s;
        report = parcelwick::sms::checkSerwerSMSAccount(SerwerSMSConf);
        break;
    }
    if (QMenuBar *menu = findChild<QMenuBar *>())
        menu->setEnabled(true);
    PageControl1->setEnabled(true);
    m_checking = false;

    auto *window = new AccountCheckWindow(title, report, this);
    connect(window, &AccountCheckWindow::trustRequested, this,
            [this](const QString &fingerprint) { teTLSFingerprint->setText(fingerprint); });
    window->open();
}
