#include "config/IniFile.h"
#include "config/MailConfig.h"
#include "ui/ConfigView.h"

#include "support/AioSmtpServer.h"
#include "support/ScriptedPrompter.h"
#include "support/TestAccount.h"
#include "support/TestCertificates.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace parcelwick::config;

using namespace Qt::StringLiterals;

// "Wyślij wiadomość testową" on the SMTP page checks the account shown, before it is saved: a
// certificate that did not verify is offered for trust, which fills "Odcisk certyfikatu".
TEST(ConfigCheck, TrustingTheUntrustedCertificateFillsTheFingerprintField)
{
    QTemporaryDir dir;
    TestCertificates certificates{u"localhost"_s};
    ASSERT_TRUE(certificates.isValid()) << certificates.error().toStdString();
    AioSmtpServer server(certificates, u"starttls"_s, dir.filePath(u"out.eml"_s));
    ASSERT_NE(server.port, 0) << server.errors().toStdString();
    // Saved with a port nobody listens on: the check must use the port on the screen.
    configureTestAccount(dir.path(), u"localhost"_s, 9, false, {});
    chooseChannels(dir.path(), mailSMTP, smsNONE);
    {
        TMailConfig mail(settingsFilePath(dir.path()));
        mail.setInsecureLogin(false);
        mail.Save();
    }

    ScriptedPrompter prompter;
    QString steps;
    QString verdict;
    QString fingerprintShown;
    QTimer::singleShot(0, qApp, [&] {
        auto *dialog = qobject_cast<TFrmConfig *>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "the dialog is not open";
            return;
        }
        dialog->findChild<QLineEdit *>(u"tePort"_s)->setText(QString::number(server.port));
        auto *test = dialog->findChild<QPushButton *>(u"Button1"_s);
        EXPECT_TRUE(test->isEnabled());
        test->click(); // the check runs; its window opens without waiting to be closed
        if (auto *window = dialog->findChild<QDialog *>(u"dlgAccountCheck"_s)) {
            EXPECT_TRUE(window->isVisible());
            steps = window->findChild<QPlainTextEdit *>(u"teCheckSteps"_s)->toPlainText();
            verdict = window->findChild<QLabel *>(u"lblCheckResult"_s)->text();
            if (auto *trust = window->findChild<QPushButton *>(u"btnTrustCertificate"_s))
                trust->click();
            window->close();
        } else {
            ADD_FAILURE() << "no window of the check";
        }
        fingerprintShown = dialog->findChild<QLineEdit *>(u"teTLSFingerprint"_s)->text();
        dialog->close();
    });
    EXPECT_TRUE(ShowConfigDialog(settingsFilePath(dir.path()), prompter));

    EXPECT_TRUE(prompter.errors.isEmpty()) << prompter.errors.join(u'\n').toStdString();
    EXPECT_TRUE(steps.contains(certificates.serverFingerprint())) << steps.toStdString();
    EXPECT_TRUE(verdict.contains(u"certyfikat serwera"_s)) << verdict.toStdString();
    EXPECT_EQ(fingerprintShown, certificates.serverFingerprint());
    // Written with the rest when the dialog closed.
    EXPECT_EQ(IniFile(settingsFilePath(dir.path())).value(u"SMTP", u"TLSFingerprint"),
              certificates.serverFingerprint());
    EXPECT_FALSE(QFile::exists(dir.filePath(u"out.eml"_s)));
}
