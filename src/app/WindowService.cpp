#include "app/WindowService.h"

#include "automation/Identifiers.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

using namespace parcelwick::automation;
using namespace parcelwick::core;

namespace parcelwick::app {

using namespace Qt::StringLiterals;

const QString WindowService::ObjectPath = u"/Window"_s;
const QString WindowService::InterfaceName = u"Parcelwick.IWindow"_s;

WindowService::WindowService(std::function<void()> show, QObject *parent)
    : QObject(parent)
    , m_show(std::move(show))
{
}

void WindowService::Show()
{
    if (m_show)
        m_show();
}

bool askToShowWindow(const QDBusConnection &bus, qint64 pid)
{
    if (!bus.isConnected() || pid <= 0)
        return false;
    // The program that holds the data folder must be the one that owns the name: another
    // folder's program on this bus is not the one the user started twice.
    const auto owner = bus.interface()->servicePid(Automation::ServiceName);
    if (!owner.isValid() || qint64(owner.value()) != pid)
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(Automation::ServiceName, WindowService::ObjectPath,
                                                       WindowService::InterfaceName, u"Show"_s);
    call.setAutoStartService(false);
    return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

} // namespace parcelwick::app
