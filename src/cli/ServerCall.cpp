#include "cli/ServerCall.h"

#include "core/BusNames.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QScopeGuard>

using namespace Qt::StringLiterals;

namespace {
const QString ConnectionName = u"parcelwick-send"_s;
const QString SpawnErrorPrefix = u"org.freedesktop.DBus.Error.Spawn."_s;
const QString UnsureTail = u"; the message may or may not have been queued"_s;

// Qt's bus thread goes on handling an error reply after it has woken the waiting caller; a
// program that ends at once is torn down under it ("invalid type" warnings at exit). One more
// round trip on the connection is answered only after that handling is done.
void letErrorHandlingFinish(const QDBusConnection &bus)
{
    constexpr int PingTimeoutMs = 5000;
    bus.call(QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                            u"org.freedesktop.DBus.Peer"_s, u"Ping"_s),
             QDBus::Block, PingTimeoutMs);
}

CallOutcome noSessionBus(const QDBusConnection &bus, const QProcessEnvironment &environment)
{
    const QString address = environment.value(u"DBUS_SESSION_BUS_ADDRESS"_s);
    const QString reason = bus.lastError().message();
    if (address.isEmpty())
        return {
            ExitCode::Unreachable,
            u"no D-Bus session bus: DBUS_SESSION_BUS_ADDRESS is not set and no user bus was found (%1)"_s.arg(reason)};
    return {ExitCode::Unreachable, u"cannot reach the D-Bus session bus at %1: %2"_s.arg(address, reason)};
}
} // namespace

CallOutcome outcomeOf(const QDBusMessage &reply, int timeoutMs)
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {};
    const QString name = reply.errorName();
    const QString text = reply.errorMessage();
    if (reply.type() != QDBusMessage::ErrorMessage)
        return {ExitCode::NoAnswer, u"unexpected answer from the session bus"_s + UnsureTail};

    if (name == Automation::ErrorFailed)
        return {ExitCode::Refused, u"Parcelwick could not queue the message: %1"_s.arg(text)};
    if (name == QDBusError::errorString(QDBusError::ServiceUnknown))
        return {ExitCode::Unreachable,
                u"Parcelwick is not running and not registered for D-Bus activation; register it with "
                "'parcelwick /regserverperuser' or parcelwick-enroller, or start parcelwick"_s};
    if (name.startsWith(SpawnErrorPrefix))
        return {ExitCode::Unreachable, u"the session bus could not start Parcelwick: %1"_s.arg(text)};
    if (name == QDBusError::errorString(QDBusError::NoReply) || name == QDBusError::errorString(QDBusError::Timeout) ||
        name == QDBusError::errorString(QDBusError::TimedOut))
        // Also what the bus says when the server leaves without replying, so no "timed out" here.
        return {ExitCode::NoAnswer,
                u"Parcelwick gave no answer (waited up to %1 s)"_s.arg(timeoutMs / 1000) + UnsureTail};
    if (name == QDBusError::errorString(QDBusError::Disconnected))
        return {ExitCode::NoAnswer,
                u"the connection to the session bus broke before Parcelwick answered"_s + UnsureTail};
    // Whoever owns the name turned the call down: another program, or an incompatible version.
    return {ExitCode::Refused, u"Parcelwick refused the message: %1: %2"_s.arg(name, text)};
}

CallOutcome callServer(const SendCall &call, int timeoutMs, const QProcessEnvironment &environment)
{
    // A connection of our own, closed when the call is done rather than at the program's exit.
    const QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, ConnectionName);
    const auto closeConnection = qScopeGuard([] { QDBusConnection::disconnectFromBus(ConnectionName); });
    if (!bus.isConnected())
        return noSessionBus(bus, environment);

    QDBusMessage message = QDBusMessage::createMethodCall(Automation::ServiceName, Automation::ObjectPath,
                                                          Automation::InterfaceName, call.method);
    for (const QString &argument : call.arguments)
        message << argument;
    // Auto-start is on by default: the bus activates a registered server that is not running.
    const QDBusMessage reply = bus.call(message, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        letErrorHandlingFinish(bus);
    return outcomeOf(reply, timeoutMs);
}
