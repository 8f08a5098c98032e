#pragma once

#include "presentation/BalloonSink.h"
#include "presentation/Prompter.h"

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace parcelwick::app {

// The notices a tray icon would show, for desktops without a notification area (GNOME as it
// comes): each goes to the desktop's notification service (org.freedesktop.Notifications) with
// the program's icon and an action that opens the window.
class DesktopNotices : public QObject, public presentation::IBalloonSink {
    Q_OBJECT
public:
    // openWindow runs when the user picks a notice's action.
    DesktopNotices(const QDBusConnection &session, std::function<void()> openWindow, QObject *parent = nullptr);

    // Whether a notification service runs on session, or the bus can start one.
    static bool available(const QDBusConnection &session);

    void showBalloon(const QString &title, const QString &text, int timeoutMs) override;
    // The same, urgent: kept on screen until the user dismisses it.
    void showProblem(const QString &title, const QString &text);

private Q_SLOTS:
    void actionInvoked(uint id, const QString &action);

private:
    void notify(const QString &title, const QString &text, int timeoutMs, bool urgent);

    QDBusConnection m_session;
    std::function<void()> m_openWindow;
    QList<uint> m_shown; // the IDs the service gave this program's notices
};

// A prompter that also puts every error it reports among the desktop's notices, so a paused
// channel or a disk problem is seen while the window is behind others.
class NoticingPrompter : public presentation::IPrompter {
public:
    NoticingPrompter(presentation::IPrompter &inner, DesktopNotices &notices)
        : m_inner(inner)
        , m_notices(notices)
    {
    }
    bool interactive() const override { return m_inner.interactive(); }
    bool askYesNo(const QString &title, const QString &text, Icon icon, bool defaultYes) override
    {
        return m_inner.askYesNo(title, text, icon, defaultYes);
    }
    void inform(const QString &title, const QString &text) override { m_inner.inform(title, text); }
    void reportError(const QString &title, const QString &text) override
    {
        m_notices.showProblem(title, text);
        m_inner.reportError(title, text);
    }

private:
    presentation::IPrompter &m_inner;
    DesktopNotices &m_notices;
};

} // namespace parcelwick::app
