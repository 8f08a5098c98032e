#pragma once

#include <QObject>

namespace parcelwick::channels {

// The program ends and will not wait for a delivery any longer: once requested, every wait of a
// channel for its peer (connection, reply, gateway answer, token command) ends at once with a
// ChannelError, so the attempt returns within moments. Process-wide, like the end it stands for;
// used on the main thread, where the waits run.
class DeliveryStop final : public QObject {
    Q_OBJECT
public:
    static DeliveryStop &processWide();

    bool requested() const { return m_requested; }
    // Cuts the waits of the attempt that runs, and of any that would start, short.
    void request();
    // The attempt has returned: waits go on as before.
    void clear() { m_requested = false; }
    // Throws ChannelError when a stop is requested.
    void check() const;

Q_SIGNALS:
    // Emitted by request(), for a wait whose event loop has to be told.
    void stopRequested();

private:
    DeliveryStop() = default;
    bool m_requested = false;
};

} // namespace parcelwick::channels
