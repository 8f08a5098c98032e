#pragma once

#include "automation/MessageQueue.h"

#include <QDBusVirtualObject>

class LiveObjects;
class TMessageProvider;

// The automation object on the bus: PutSMS, PutMail and PutExtMail each queue one message.
// A call is answered only once its row is on disk; a row that cannot be stored, and a recipient
// field the queue would have to cut, are answered with the error Parcelwick.Error.Failed and its
// text. The same object serves the queue's own
// interface (TMessageQueue).
class TMessageSender : public QDBusVirtualObject {
    Q_OBJECT
public:
    // The object is registered on bus, where its signals go out.
    TMessageSender(TMessageProvider &provider, LiveObjects &liveObjects, const QDBusConnection &bus,
                   QObject *parent = nullptr);

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &path) const override;

private:
    TMessageProvider &m_provider;
    LiveObjects &m_liveObjects;
    TMessageQueue m_queue;
};
