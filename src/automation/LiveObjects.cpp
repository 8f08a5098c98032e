/*
 * Keeps a table of the bus connections that have called in, keyed by unique name. noteCaller adds
 * an entry and sets a watch on its name; drop removes both, whether the watcher or the
 * NameHasOwner query reports the client gone. countChanged follows a change in the number of
 * entries, and listenersFor reads the same table to pick who hears of a message.
 */
#include "automation/LiveObjects.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace parcelwick::automation {

using namespace Qt::StringLiterals;

LiveObjects::LiveObjects(const QDBusConnection &connection, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_watcher({}, connection, QDBusServiceWatcher::WatchForUnregistration)
{
    connect(&m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &LiveObjects::drop);
}

void LiveObjects::noteCaller(const QString &uniqueName, const Caller &caller)
{
    if (uniqueName.isEmpty())
        return;
    // A known client just gets its caller replaced: the count stays the same and the watch is
    // already set.
    if (const auto known = m_clients.find(uniqueName); known != m_clients.end()) {
        *known = caller;
        return;
    }
    m_clients.insert(uniqueName, caller);
    m_watcher.addWatchedService(uniqueName);
    Q_EMIT countChanged(count());

    // A client may have left before the watch was set; ask once, after the watch is in place
    // (the bus handles one connection's messages in order), so it is never counted for ever.
    QDBusMessage query = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                        u"org.freedesktop.DBus"_s, u"NameHasOwner"_s);
    query << uniqueName;
    auto *pending = new QDBusPendingCallWatcher(m_connection.asyncCall(query), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, uniqueName](QDBusPendingCallWatcher *call) {
        const QDBusPendingReply<bool> reply = *call;
        if (reply.isValid() && !reply.value())
            drop(uniqueName);
        call->deleteLater();
    });
}

QStringList LiveObjects::listenersFor(std::optional<quint32> owner) const
{
    QStringList names;
    for (auto client = m_clients.cbegin(); client != m_clients.cend(); ++client) {
        if (owner ? client->mayTouch(*owner) : !client->restricted)
            names.append(client.key());
    }
    return names;
}

void LiveObjects::drop(const QString &uniqueName)
{
    // The watcher and the query may both report the same client; the second report finds no entry,
    // so countChanged is not sent twice.
    if (!m_clients.remove(uniqueName))
        return;
    m_watcher.removeWatchedService(uniqueName);
    Q_EMIT countChanged(count());
}

} // namespace parcelwick::automation
