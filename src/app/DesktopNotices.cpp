/*
 * Sends notices to the desktop's notification service over D-Bus and opens the window when one is
 * clicked. Both public show methods go through notify(), which sends the call without waiting and
 * stores the ID from the reply in m_shown. actionInvoked() later compares the signal's ID with
 * that list.
 */
#include "app/DesktopNotices.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace parcelwick::app {

using namespace Qt::StringLiterals;

namespace {
const QString Service = u"org.freedesktop.Notifications"_s;
const QString Path = u"/org/freedesktop/Notifications"_s;
const QString Interface = u"org.freedesktop.Notifications"_s;
constexpr int CallTimeoutMs = 5000;
constexpr int MaxShown = 64; // the notices whose action is still listened for
} // namespace

DesktopNotices::DesktopNotices(const QDBusConnection &session, std::function<void()> openWindow, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_openWindow(std::move(openWindow))
{
    // Connected by name, so the slot's signature has to match the signal's arguments, an unsigned
    // ID and a string.
    m_session.connect(Service, Path, Interface, u"ActionInvoked"_s, this, SLOT(actionInvoked(uint, QString)));
}

bool DesktopNotices::available(const QDBusConnection &session)
{
    if (!session.isConnected())
        return false;
    QDBusConnectionInterface *bus = session.interface();
    // A call that fails yields false or an empty list, and so counts as no service.
    if (bus->isServiceRegistered(Service).value())
        return true;
    return bus->activatableServiceNames().value().contains(Service);
}

void DesktopNotices::showBalloon(const QString &title, const QString &text, int timeoutMs)
{
    notify(title, text, timeoutMs, false);
}

void DesktopNotices::showProblem(const QString &title, const QString &text)
{
    notify(title, text, 0, true);
}

void DesktopNotices::notify(const QString &title, const QString &text, int timeoutMs, bool urgent)
{
    // Notification servers break lines at line feeds; the accepted-message text uses a CR.
    QString body = text;
    body.replace(u'\r', u'\n');
    // The body may hold markup for some servers: what callers and servers wrote stays text.
    body = body.toHtmlEscaped();
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, u"Notify"_s);
    // The urgency has to travel as a byte, hence uchar: 2 is critical, 1 normal.
    const QVariantMap hints = {{u"desktop-entry"_s, u"parcelwick"_s},
                               {u"urgency"_s, QVariant::fromValue(uchar(urgent ? 2 : 1))}};
    // The 0u asks for a new notice instead of replacing one. Actions come in pairs of key and
    // label, and a timeout of 0 means that the notice does not expire.
    call << u"Parcelwick"_s << 0u << u"mail-send"_s << title << body
         << QStringList{u"default"_s, QCoreApplication::translate("TMainForm", "Pokaż okno aplikacji")} << hints
         << (urgent ? 0 : timeoutMs);
    // Never waited for: a slow or gone service must not hold up the program.
    auto *watcher = new QDBusPendingCallWatcher(m_session.asyncCall(call, CallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *done) {
        const QDBusPendingReply<uint> reply = *done;
        if (reply.isValid()) {
            m_shown.append(reply.value());
            // The 65th ID pushes out the oldest, whose click then does nothing.
            if (m_shown.size() > MaxShown)
                m_shown.removeFirst();
        }
        done->deleteLater();
    });
}

void DesktopNotices::actionInvoked(uint id, const QString &action)
{
    // The signal also arrives for other programs' notices, so the ID decides.
    if (m_shown.contains(id) && action == u"default"_s && m_openWindow)
        m_openWindow();
}

} // namespace parcelwick::app
