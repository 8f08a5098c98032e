#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace parcelwick::app {

// The window's door on the session bus, served by a program with a desktop: a second parcelwick
// started on the same data folder asks the running one to show its window instead of failing,
// as desktop programs do when started twice. Showing a window is all it can do.
class WindowService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "Parcelwick.IWindow")
public:
    static const QString ObjectPath;
    static const QString InterfaceName;

    explicit WindowService(std::function<void()> show, QObject *parent = nullptr);

public Q_SLOTS:
    Q_SCRIPTABLE void Show();

private:
    std::function<void()> m_show;
};

// Asks the program with process ID pid to show its window: true when that process owns the
// bus name and has a window that answered. Never starts a program through bus activation.
bool askToShowWindow(const QDBusConnection &bus, qint64 pid);

} // namespace parcelwick::app
