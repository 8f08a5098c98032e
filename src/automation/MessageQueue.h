#pragma once

#include "automation/Caller.h"

#include <QDBusConnection>
#include <QObject>

class QDBusMessage;
class TMessageProvider;

namespace parcelwick::automation {

class LiveObjects;

// The queue's interface on the automation object (Parcelwick.IMessageQueue): QueueMail and
// QueueSMS answer with the new message's ID once its row is on disk; GetMessage and ListQueue
// tell what became of a message and what waits; the signals follow every message to its end,
// whichever interface or window action caused it.
class MessageQueueInterface : public QObject {
    Q_OBJECT
public:
    // Signals go out on bus, where the object is registered.
    MessageQueueInterface(TMessageProvider &provider, LiveObjects &liveObjects, const QDBusConnection &bus,
                          QObject *parent = nullptr);

    // Whether message is a call of this interface: named so, or naming no interface and one of
    // its methods.
    static bool handles(const QDBusMessage &message);
    // Answers a call handles() accepted.
    // On the machine's instance caller sees and changes only what it may (Caller::mayTouch).
    void handle(const QDBusMessage &message, const QDBusConnection &connection, const Caller &caller = {});
    // Announces a message whose row is now on disk; for the sender's interface too.
    void announceQueued(qint64 id);

private:
    void queue(const QDBusMessage &message, const QDBusConnection &connection, const Caller &caller);
    void sendSignal(const char *name, const QVariantList &arguments);

    TMessageProvider &m_provider;
    LiveObjects &m_liveObjects;
    QDBusConnection m_bus;
};

} // namespace parcelwick::automation
