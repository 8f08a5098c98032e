#pragma once

#include "automation/Caller.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <optional>

namespace parcelwick::automation {

// Counts the clients that hold the automation object: every bus connection that has called one
// of its methods counts once, until it leaves the bus. The same connections are the ones that
// listen: each is kept with who called through it, so the machine's instance can tell which of
// them may hear of a message.
class LiveObjects : public QObject {
    Q_OBJECT
public:
    explicit LiveObjects(const QDBusConnection &connection, QObject *parent = nullptr);

    // Notes a call from the connection with this unique bus name, made by caller (a connection's
    // latest call decides who it is).
    void noteCaller(const QString &uniqueName, const Caller &caller = {});
    int count() const { return static_cast<int>(m_clients.size()); }
    // The unique names of the connections whose caller may see a message of owner (its owner's,
    // root's and the admin group's); with no owner known, those that may see every message.
    QStringList listenersFor(std::optional<quint32> owner) const;

Q_SIGNALS:
    void countChanged(int count);

private:
    void drop(const QString &uniqueName);

    QDBusConnection m_connection;
    QDBusServiceWatcher m_watcher;
    QHash<QString, Caller> m_clients;
};

} // namespace parcelwick::automation
