#pragma once

#include <QDBusVirtualObject>

class LiveObjects;
class TMessageProvider;

// The automation object on the bus: PutSMS, PutMail and PutExtMail each queue one message.
// A call is answered only once its row is on disk; a row that cannot be stored is answered
// with the error Parcelwick.Error.Failed and its text.
class TMessageSender : public QDBusVirtualObject {
    Q_OBJECT
public:
    TMessageSender(TMessageProvider &provider, LiveObjects &liveObjects, QObject *parent = nullptr);

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &path) const override;

private:
    TMessageProvider &m_provider;
    LiveObjects &m_liveObjects;
};
