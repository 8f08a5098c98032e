#pragma once

#include "automation/Caller.h"

#include <QDBusConnection>
#include <QObject>

#include <optional>

class QDBusMessage;
class TMessageProvider;

namespace parcelwick::automation {

class LiveObjects;

// The queue's interface on the automation object (Parcelwick.IMessageQueue): QueueMail and
// QueueSMS answer with the new message's ID once its row is on disk; GetMessage and ListQueue
// tell what became of a message and what waits; the signals follow every message to its end,
// whichever interface or window action caused it. On the user's own instance the signals are
// broadcast; on the machine's instance each goes only to the listening connections (LiveObjects)
// of the message's owner, root and the admin group.
class MessageQueueInterface : public QObject {
    Q_OBJECT
public:
    // Signals go out on bus, where the object is registered; machineWide: the machine's instance.
    MessageQueueInterface(TMessageProvider &provider, LiveObjects &liveObjects, const QDBusConnection &bus,
                          bool machineWide = false, QObject *parent = nullptr);

    // Whether message is a call of this interface: named so, or naming no interface and one of
    // its methods.
    static bool handles(const QDBusMessage &message);
    // Answers a call handles() accepted.
    // On the machine's instance caller sees and changes only what it may (Caller::mayTouch).
    void handle(const QDBusMessage &message, const QDBusConnection &connection, const Caller &caller = {});
    // Announces a message of owner whose row is now on disk; for the sender's interface too.
    void announceQueued(qint64 id, quint32 owner);

private:
    void queue(const QDBusMessage &message, const QDBusConnection &connection, const Caller &caller);
    // The user who queued message id, from its row while it is queued, else from its outcome;
    // nothing when neither tells.
    std::optional<quint32> ownerOf(qint64 id) const;
    // Sends the signal name about a message of owner (nothing: not known).
    void sendSignal(const char *name, std::optional<quint32> owner, const QVariantList &arguments);

    TMessageProvider &m_provider;
    LiveObjects &m_liveObjects;
    QDBusConnection m_bus;
    const bool m_machineWide;
};

} // namespace parcelwick::automation
