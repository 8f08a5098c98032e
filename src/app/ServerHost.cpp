#include "app/ServerHost.h"

#include "app/DesktopNotices.h"
#include "app/ExitStatus.h"
#include "app/SignalRelay.h"
#include "app/WindowService.h"
#include "automation/Caller.h"
#include "automation/Identifiers.h"
#include "automation/LiveObjects.h"
#include "automation/MessageSender.h"
#include "log/LogError.h"
#include "presentation/ConsoleBalloons.h"
#include "presentation/Prompter.h"
#include "queue/LogTextDisplay.h"
#include "queue/MessageProvider.h"
#include "queue/QueueError.h"
#include "config/ConfigTypes.h"
#include "config/SmtpAccounts.h"
#include "startup/DataFolder.h"
#include "ui/MainForm.h"
#include "ui/TrayIcon.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDialog>
#include <QDir>
#include <QLockFile>
#include <QSystemTrayIcon>

using namespace parcelwick::automation;
using namespace parcelwick::config;
using namespace parcelwick::log;
using namespace parcelwick::presentation;
using namespace parcelwick::queue;
using namespace parcelwick::startup;
using namespace parcelwick::core;

namespace parcelwick::app {

using namespace Qt::StringLiterals;

namespace {
const QString ErrorTitle = u"Application Error"_s;
// An automation run with no client left ends after this long; one that no client ever calls
// ends after the start-up grace period.
constexpr int LastClientGraceMs = 1000;
constexpr int FirstClientGraceMs = 10000;
// How long a delivery that runs when SIGTERM or SIGINT comes may go on before it is abandoned,
// so that the whole end stays within about two seconds.
constexpr int SendGraceOnSignalMs = 1000;
} // namespace

const QString ServerHost::ServerWarningText =
    u"There are still active COM objects in this application.  One or more clients may have references to these "
    "objects, so manually closing "_s
    u"this application may cause those client application(s) to fail.\r\n\r\nAre you sure you want to close this "
    "application?"_s;

ServerHost::ServerHost(bool automation, bool desktop, IPrompter &prompter, const QDBusConnection &bus, bool system)
    : m_automation(automation)
    , m_desktop(desktop)
    , m_system(system)
    , m_prompter(prompter)
    , m_bus(bus)
{
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, [this] {
        if (!m_liveObjects || m_liveObjects->count() == 0)
            requestEnd();
    });
}

ServerHost::~ServerHost()
{
    // Reverse order of construction: nothing may call into the provider once it is gone.
    if (m_windowService)
        m_bus.unregisterObject(WindowService::ObjectPath);
    m_windowService.reset();
    m_window.reset();
    m_tray.reset();
    if (m_objectRegistered)
        m_bus.unregisterObject(Automation::ObjectPath);
    m_sender.reset();
    m_liveObjects.reset();
    m_provider.reset();
    m_lock.reset();
}

void ServerHost::fail(const QString &text)
{
    m_prompter.reportError(ErrorTitle, text);
}

bool ServerHost::start()
{
    QString folder;
    try {
        folder = dataFolder(m_system);
    } catch (const StartupError &e) {
        fail(e.text());
        return false;
    }

    // One program per data folder: the second one leaves everything of the first untouched.
    m_lock = std::make_unique<QLockFile>(QDir(folder).filePath(u"parcelwick.lock"_s));
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        // Started twice on a desktop: the running program shows its window instead.
        qint64 pid = 0;
        QString host;
        QString application;
        if (m_desktop && m_lock->error() == QLockFile::LockFailedError &&
            m_lock->getLockInfo(&pid, &host, &application) && askToShowWindow(m_bus, pid)) {
            printConsoleLine(u"Parcelwick"_s, u"already running with the data folder %1 (process %2); its window "
                                              "is shown"_s.arg(folder, QString::number(pid)));
            m_handedOver = true;
            return false;
        }
        fail(m_lock->error() == QLockFile::LockFailedError
                 ? u"Parcelwick is already running with the data folder %1"_s.arg(folder)
                 : u"The data folder %1 cannot be locked"_s.arg(folder));
        return false;
    }
    // Like every file of the data folder; QLockFile makes it as the umask allows.
    QFile::setPermissions(m_lock->fileName(), QFile::ReadOwner | QFile::WriteOwner);

    const QString busName = m_system ? u"system bus"_s : u"session bus"_s;
    if (!m_bus.isConnected()) {
        fail(u"Cannot connect to the D-Bus %1: %2"_s.arg(busName, m_bus.lastError().message()));
        return false;
    }

    try {
        // Balloons appear on the window's tray icon; without a desktop they are lines on
        // standard error.
        IBalloonSink *balloons = nullptr;
        IPrompter *prompter = &m_prompter;
        if (m_desktop) {
            m_tray = std::make_unique<TrayIcon>();
            balloons = m_tray.get();
            if (!QSystemTrayIcon::isSystemTrayAvailable() && DesktopNotices::available(QDBusConnection::sessionBus())) {
                m_notices = std::make_unique<DesktopNotices>(QDBusConnection::sessionBus(), [this] {
                    if (m_window)
                        m_window->aShowWindow->trigger();
                });
                m_noticingPrompter = std::make_unique<NoticingPrompter>(m_prompter, *m_notices);
                balloons = m_notices.get();
                prompter = m_noticingPrompter.get();
            }
        } else {
            m_balloons = std::make_unique<ConsoleBalloons>();
            balloons = m_balloons.get();
        }
        m_provider = std::make_unique<TMessageProvider>(folder, *prompter, balloons);
        m_provider->setConsoleLog(!m_desktop);
        m_provider->setMachineWide(m_system);
        if (m_system) {
            // Each user's mail goes only through the accounts that user may use, as the settings
            // say at the attempt.
            auto rules = std::make_shared<SystemRules>(SystemRules::read(settingsFilePath(folder)));
            connect(m_provider.get(), &TMessageProvider::settingsReloaded, this,
                    [rules, path = settingsFilePath(folder)] { *rules = SystemRules::read(path); });
            m_provider->setAccountGate([rules](quint32 owner) -> AccountFilter {
                // The user and the admin group are looked up once per route, not per account.
                LocalUser user = LocalUser::lookup(owner);
                if (owner == 0 || user.inGroup(rules->adminGroup))
                    return {};
                return [user = std::move(user)](const SmtpAccountEntry &account) {
                    return accountOpenTo(account, user, QString());
                };
            });
        }
    } catch (const ParcelwickError &e) { // the queue or the log could not be read
        fail(e.text());
        return false;
    }

    // The object is in place before the name is requested, so no call arrives before the queue
    // is loaded.
    m_liveObjects = std::make_unique<LiveObjects>(m_bus);
    connect(m_liveObjects.get(), &LiveObjects::countChanged, this, &ServerHost::liveCountChanged);
    m_sender = std::make_unique<TMessageSender>(*m_provider, *m_liveObjects, m_bus, m_system);
    m_objectRegistered = m_bus.registerVirtualObject(Automation::ObjectPath, m_sender.get());
    if (!m_objectRegistered) {
        fail(u"Cannot register the automation object: %1"_s.arg(m_bus.lastError().message()));
        return false;
    }
    const auto reply =
        m_bus.interface()->registerService(Automation::ServiceName, QDBusConnectionInterface::DontQueueService,
                                           QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        fail(reply.isValid()
                 ? u"Parcelwick is already running on this %1 (%2 is taken)"_s.arg(busName, Automation::ServiceName)
                 : u"Cannot take the bus name %1: %2"_s.arg(Automation::ServiceName, reply.error().message()));
        return false;
    }

    // The settings file holds every key from the first start on, so there is something to edit;
    // a file that cannot be written is reported and the program runs on what it read. One that
    // cannot be read at all (a FIFO, a folder, a dangling link) is left alone: the program still
    // takes messages, and SIGHUP reads the file once it is put right.
    m_provider->reportSettingsAtStart();
    (void)m_provider->SaveSettings();
    m_provider->keepSettingsPrivate();
    printConsoleLine(u"Parcelwick"_s,
                     u"%1data folder %2 (process %3: SIGHUP reads %4 again)"_s.arg(
                         m_system ? u"the machine's instance on the system bus; "_s : QString(), folder,
                         QString::number(QCoreApplication::applicationPid()), settingsFilePath(folder)));
    return true;
}

int ServerHost::run()
{
    // Caught from the start, so a SIGHUP during a long start-up does not end the program; both
    // take effect once the event loop runs.
    m_signals = std::make_unique<SignalRelay>();
    connect(m_signals.get(), &SignalRelay::terminationRequested, this, [this] {
        requestEnd();
        if (m_provider)
            m_provider->abandonSendAfter(SendGraceOnSignalMs);
    });
    connect(m_signals.get(), &SignalRelay::reloadRequested, this, [this] {
        if (m_provider && !m_endRequested)
            m_provider->reloadSettings();
    });

    // Nothing was written when the start failed: the queue on disk stays as it was.
    if (!start())
        return exitCode(m_handedOver ? ExitStatus::Ok : ExitStatus::Failed);

    if (m_notices) {
        // What a tray would let the user find in the window is told where it is seen.
        connect(m_provider.get(), &TMessageProvider::messageHeld, m_notices.get(),
                [this](qint64 id, const QString &reason) {
                    m_notices->showProblem(ProgramTitle,
                                           u"Message %1 is held and not sent until it is released: %2"_s.arg(id).arg(
                                               displayLogText(reason)));
                });
    }
    connect(m_provider.get(), &TMessageProvider::settingsReloaded, this, [this] {
        if (!m_desktop)
            printConsoleLine(u"Parcelwick"_s,
                             u"settings reloaded from %1"_s.arg(settingsFilePath(m_provider->dataFolder())));
    });
    // An end requested during a send takes effect once the send has returned: quitting would
    // also end the loop the send waits in.
    connect(m_provider.get(), &TMessageProvider::sendingChanged, this, [this](bool sending) {
        if (!sending && m_endRequested)
            requestEnd();
    });
    if (m_desktop) {
        // The window starts hidden with only the tray icon showing, unless nothing is configured
        // yet or there is no tray to reach it from.
        m_window = std::make_unique<TMainForm>(*m_provider, *m_tray, m_prompter);
        connect(m_window.get(), &TMainForm::endRequested, this, &ServerHost::requestUserEnd);
        const bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
        m_window->offerHiding(trayAvailable);
        m_windowService = std::make_unique<WindowService>([this] { m_window->aShowWindow->trigger(); });
        m_bus.registerObject(WindowService::ObjectPath, m_windowService.get(), QDBusConnection::ExportScriptableSlots);
        const bool showWindow = m_provider->ShowAtStartup();
        if ((showWindow || !trayAvailable) && !m_endRequested)
            m_window->aShowWindow->trigger();
    } else {
        m_provider->ShowStartBaloon();
        m_provider->ShowAtStartup();
    }
    if (m_automation && !m_endRequested)
        m_idleTimer.start(FirstClientGraceMs);

    // An end asked for while the start-up box was open already ended the loops it could reach.
    if (!m_endRequested)
        QCoreApplication::exec();
    return finish();
}

int ServerHost::finish()
{
    // Answer every call whose row was accepted, then a round trip to the bus daemon: once it
    // returns, those replies have left this process.
    m_provider->flushStored();
    m_bus.interface()->isServiceRegistered(Automation::ServiceName);

    ExitStatus status = ExitStatus::Ok;
    try {
        m_provider->SaveMsgTable();
    } catch (const QueueFileError &e) {
        fail(e.text()); // the journal still holds every message; the next start replays it
        status = ExitStatus::Failed;
    }
    if (!m_provider->SaveSettings())
        status = ExitStatus::Failed;
    m_bus.unregisterService(Automation::ServiceName);
    return exitCode(status);
}

void ServerHost::liveCountChanged(int count)
{
    if (!m_automation)
        return;
    if (count > 0)
        m_idleTimer.stop();
    else
        m_idleTimer.start(LastClientGraceMs);
}

void ServerHost::requestUserEnd()
{
    if (m_liveObjects && m_liveObjects->count() > 0 &&
        !m_prompter.askYesNo(u"COM Server Warning"_s, ServerWarningText, IPrompter::Icon::Warning, false))
        return;
    requestEnd();
}

void ServerHost::requestEnd()
{
    m_endRequested = true;
    if (m_provider)
        m_provider->stopForEnd();
    if (!m_provider || !m_provider->isSending()) {
        closeModalWindows();
        QCoreApplication::exit(0);
    }
}

void ServerHost::closeModalWindows()
{
    if (!m_desktop)
        return;
    // A dialog that refuses to close (a setting that cannot be stored) is left to the end of its
    // event loop; the bound keeps a refusal from turning into a loop.
    for (int i = 0; i < 8; ++i) {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
        if (QApplication::activeModalWidget() == modal)
            return;
    }
}

} // namespace parcelwick::app
