#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

#include <memory>

namespace parcelwick::presentation {
class IBalloonSink;
class IPrompter;
} // namespace parcelwick::presentation
namespace parcelwick::automation {
class LiveObjects;
}
class TMainForm;
class TrayIcon;
class QLockFile;
class TMessageProvider;
class TMessageSender;

namespace parcelwick::app {

class DesktopNotices;
class SignalRelay;
class WindowService;

// A normal run of the program, standalone or started by the bus for a client: takes the data
// folder, builds the provider, serves the automation object and ends in order. The machine's
// instance (system) serves on the system bus from the system data folder; its caller passes
// that bus.
class ServerHost : public QObject {
    Q_OBJECT
public:
    ServerHost(bool automation, bool desktop, presentation::IPrompter &prompter,
               const QDBusConnection &bus = QDBusConnection::sessionBus(), bool system = false);
    ~ServerHost() override;

    // Runs until the program ends and returns its exit code.
    int run();

    // The user's end command: first asks when clients still hold the automation object.
    void requestUserEnd();
    // Ends without asking, as SIGTERM, SIGINT and the last client leaving do.
    void requestEnd();

    static const QString ServerWarningText;

private:
    bool start();
    int finish();
    void fail(const QString &text);
    void liveCountChanged(int count);
    // Closes every modal box and dialog as its close button would, so an end request is never
    // swallowed by one (the configuration dialog keeps its edits).
    void closeModalWindows();

    const bool m_automation;
    const bool m_desktop;
    const bool m_system;
    presentation::IPrompter &m_prompter;
    QDBusConnection m_bus;
    std::unique_ptr<presentation::IBalloonSink> m_balloons;
    // A desktop without a notification area: notices go to its notification service.
    std::unique_ptr<DesktopNotices> m_notices;
    std::unique_ptr<presentation::IPrompter> m_noticingPrompter;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<TMessageProvider> m_provider;
    std::unique_ptr<automation::LiveObjects> m_liveObjects;
    std::unique_ptr<TMessageSender> m_sender;
    std::unique_ptr<SignalRelay> m_signals;
    std::unique_ptr<TrayIcon> m_tray;
    std::unique_ptr<TMainForm> m_window;
    std::unique_ptr<WindowService> m_windowService;
    QTimer m_idleTimer;
    bool m_objectRegistered = false;
    bool m_endRequested = false;
    bool m_handedOver = false; // a running program showed its window in our place
};

} // namespace parcelwick::app
