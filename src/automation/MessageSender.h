#pragma once

#include "automation/Caller.h"
#include "automation/MessageQueue.h"

#include <QDBusVirtualObject>

#include <optional>

namespace parcelwick::automation {
class LiveObjects;
}
class TMessageProvider;

// The automation object on the bus: PutSMS, PutMail and PutExtMail each queue one message.
// A call is answered only once its row is on disk; a row that cannot be stored, and a recipient
// field the queue would have to cut, are answered with the error Parcelwick.Error.Failed and its
// text. The same object serves the queue's own
// interface (MessageQueueInterface).
class TMessageSender : public QDBusVirtualObject {
    Q_OBJECT
public:
    // The object is registered on bus, where its signals go out. machineWide: the machine's
    // instance on the system bus, which every local user may call (see callerRefusal()).
    TMessageSender(TMessageProvider &provider, parcelwick::automation::LiveObjects &liveObjects,
                   const QDBusConnection &bus, bool machineWide = false, QObject *parent = nullptr);

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &path) const override;

private:
    // Empty when the caller of message may make it; else why not. The user's own instance serves
    // one user and allows everything. The machine's instance serves every local user: a caller
    // other than root or the admin group may queue e-mail without attachments (no SMS, which cost
    // money; no files read with the service's rights) and see and change only their own messages.
    QString callerRefusal(const QDBusMessage &message, const parcelwick::automation::Caller &caller) const;
    // A call that would queue more messages, or more bytes, of one user than [System] allows on
    // the machine's instance.
    QString limitRefusal(const QDBusMessage &message, const parcelwick::automation::Caller &caller) const;
    // Of a user kept to their own: a call naming an account they may not use, a sender they may not
    // claim where [System] StrictSenders is set, or mail no account open to them could take. A
    // sender they may not claim otherwise gives way to their own local name (caller.senderInPlace).
    QString accountRefusal(const QDBusMessage &message, parcelwick::automation::Caller &caller) const;

    TMessageProvider &m_provider;
    parcelwick::automation::LiveObjects &m_liveObjects;
    parcelwick::automation::MessageQueueInterface m_queue;
    const bool m_machineWide;
    parcelwick::automation::SystemRules m_rules; // the machine's instance's [System]
};
