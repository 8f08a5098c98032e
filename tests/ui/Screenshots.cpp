// Opens each window of the program with sample settings on the display it is given (a virtual X
// server in tools/screenshots.sh), waits until the window is on screen, and saves what the
// screen shows of it as OUTPUT_FOLDER/<name>.png. Exits non-zero when a window does not appear.
//
// Usage: parcelwick-screenshots OUTPUT_FOLDER

#include "config/MailConfig.h"
#include "config/PromoSMSConfig.h"
#include "config/SerwerSMSConfig.h"
#include "log/Logger.h"
#include "presentation/Prompter.h"
#include "queue/MessageProvider.h"
#include "ui/ConfigView.h"
#include "ui/MainForm.h"
#include "ui/PWAbout.h"
#include "ui/Theme.h"
#include "ui/TrayIcon.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>
#include <memory>

using namespace parcelwick::presentation;
using namespace parcelwick::ui;
using namespace parcelwick::protocol;

using namespace Qt::StringLiterals;

namespace {
// A data folder with settings that fill every field a picture shows.
class Sample {
public:
    Sample()
    {
        TMailConfig mail(settings);
        mail.setMailChannel(mailSMTP);
        mail.setSMSChannel(smsPromo);
        mail.setSenderName(u"Biuro obsługi"_s);
        mail.setSenderEmail(u"biuro@example.com"_s);
        mail.setSMTPHost(u"smtp.example.com"_s);
        mail.setSMTPPort(465);
        mail.setUseSSL(true);
        mail.setSSLVersion(sslvTLSv1_2);
        mail.setSMTPUser(u"biuro@example.com"_s);
        mail.setSMTPPass(u"przykładowe"_s);
        mail.Save();
        TPromoSMSConfig promo(settings);
        promo.setUserName(u"sklep"_s);
        promo.setPassword(u"przykładowe"_s);
        promo.setNadawca(u"Sklep"_s);
        promo.Save();
        TSerwerSMSConfig serwer(settings);
        serwer.setLogin(u"sklep"_s);
        serwer.setNadawca(u"Sklep"_s);
        serwer.Save();
    }

    // The configuration dialog on the page named `tab`, its inner pages chosen by the settings.
    std::unique_ptr<QWidget> configDialog(const QString &tab)
    {
        m_mail = std::make_unique<TMailConfig>(settings);
        m_promo = std::make_unique<TPromoSMSConfig>(settings);
        m_serwer = std::make_unique<TSerwerSMSConfig>(settings);
        auto dialog = std::make_unique<TFrmConfig>(*m_mail, *m_promo, *m_serwer, prompter);
        dialog->ConfigToControls();
        auto *pages = dialog->findChild<QTabWidget *>(u"PageControl1"_s);
        pages->setCurrentWidget(pages->findChild<QWidget *>(tab));
        return dialog;
    }

    // The main window on its tab `index`, with a few queued messages and log rows.
    std::unique_ptr<QWidget> mainWindow(int index)
    {
        if (!m_provider) {
            TLogger log(folder.path());
            log.InsertEmailLog(u"Poprawnie wysłano e-mail do: Jan Nowak <jan@example.com>"_s, statOK);
            log.InsertSMSLog(uR"(PromoSMS - wysłano poprawnie, RET: {"response":{"status":0}})"_s, statOK);
            log.InsertEmailLog(u"Niepowodzenie wysyłki e-mail: ERROR: Connection refused"_s, statERR);
            m_provider = std::make_unique<TMessageProvider>(folder.path(), prompter, &m_tray);
            m_provider->AppendMsg(MsgKind::Email, 0, u"<p>Faktura</p>"_s, u"Jan Nowak <jan@example.com>"_s,
                                  u"Faktura 12/2026"_s, {});
            m_provider->AppendMsg(MsgKind::Sms, 1, u"Paczka czeka"_s, u"+48600100200"_s, {}, {});
            m_provider->AppendMsg(MsgKind::EmailWithAttachments, 3, u"<p>Umowa</p>"_s, u"biuro@example.com"_s,
                                  u"Umowa z załącznikiem"_s, u"/srv/umowa.pdf"_s);
            m_provider->SetTimerWorking(false);
        }
        auto window = std::make_unique<TMainForm>(*m_provider, m_tray, prompter);
        window->pages()->setCurrentIndex(index);
        return window;
    }

    // The configuration dialog's SMS page showing the gateway `channel`.
    std::unique_ptr<QWidget> smsPage(TSMSChannel channel)
    {
        TMailConfig channelChoice(settings);
        channelChoice.setSMSChannel(channel);
        channelChoice.Save();
        return configDialog(u"TabSheet1"_s);
    }

    // The e-mail page with an account that signs in with OAuth 2.0 and has done so.
    std::unique_ptr<QWidget> oauthPage()
    {
        TMailConfig account(settings);
        account.setOAuth2Provider(u"google"_s);
        account.setOAuth2ClientId(u"1234-abcd.apps.googleusercontent.com"_s);
        account.setOAuth2ClientSecret(u"sample-secret"_s);
        account.setOAuth2RefreshToken(u"sample-refresh-token"_s);
        account.Save();
        return configDialog(u"TabSheet2"_s);
    }

private:
    QTemporaryDir folder;
    const QString settings = settingsFilePath(folder.path());
    ConsolePrompter prompter;
    // Those of the dialog last opened.
    std::unique_ptr<TMailConfig> m_mail;
    std::unique_ptr<TPromoSMSConfig> m_promo;
    std::unique_ptr<TSerwerSMSConfig> m_serwer;
    TrayIcon m_tray;
    std::unique_ptr<TMessageProvider> m_provider;
};

struct Shot {
    QString name;
    std::function<std::unique_ptr<QWidget>(Sample &)> open;
};

// One line per window; pictures are taken in this order.
const Shot Shots[] = {
    {u"main-queue"_s, [](Sample &s) { return s.mainWindow(0); }},
    {u"main-log"_s, [](Sample &s) { return s.mainWindow(1); }},
    {u"config-email"_s, [](Sample &s) { return s.configDialog(u"TabSheet2"_s); }},
    {u"config-sms"_s, [](Sample &s) { return s.smsPage(smsPromo); }},
    {u"config-sms-serwersms"_s, [](Sample &s) { return s.smsPage(smsSerwer); }},
    {u"config-email-oauth"_s, [](Sample &s) { return s.oauthPage(); }},
    {u"about"_s, [](Sample &) { return std::make_unique<TPWInfoFrm>(); }},
};

// What the screen shows of `window`; a null image when the window never reached the screen.
QImage pictureOf(QWidget &window)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 10000))
        return {};
    window.repaint(); // paints and flushes now, so the server holds the finished picture
    QCoreApplication::processEvents();
    return window.screen()->grabWindow(window.winId()).toImage();
}

// A window that did not paint comes back as one flat colour.
bool showsSomething(const QImage &image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}
} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "Usage: parcelwick-screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    applySlateTheme(application);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "Cannot create %s\n", qPrintable(out.path()));
        return 1;
    }

    Sample sample;
    int failures = 0;
    for (const Shot &shot : Shots) {
        std::unique_ptr<QWidget> window = shot.open(sample);
        const QImage image = pictureOf(*window);
        const QString file = out.filePath(shot.name + u".png");
        if (image.isNull() || image.size() != window->size() * window->devicePixelRatio() || !showsSomething(image)) {
            std::fprintf(stderr, "FAILED %s: the window \"%s\" did not appear on the screen\n", qPrintable(shot.name),
                         qPrintable(window->windowTitle()));
            ++failures;
        } else if (!image.save(file)) {
            std::fprintf(stderr, "FAILED %s: cannot write %s\n", qPrintable(shot.name), qPrintable(file));
            ++failures;
        } else {
            std::printf("%s (%dx%d)\n", qPrintable(file), image.width(), image.height());
        }
        window->hide();
    }
    return failures == 0 ? 0 : 1;
}
