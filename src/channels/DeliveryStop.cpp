/*
 * Keeps one process-wide stop flag, which check() turns into an exception; it stays set until
 * clear().
 */
#include "channels/DeliveryStop.h"

#include "channels/ChannelError.h"

namespace parcelwick::channels {

using namespace Qt::StringLiterals;

DeliveryStop &DeliveryStop::processWide()
{
    static DeliveryStop stop;
    return stop;
}

void DeliveryStop::request()
{
    // Set before the signal, so slots already see the stop.
    m_requested = true;
    Q_EMIT stopRequested();
}

void DeliveryStop::check() const
{
    if (m_requested)
        throw ChannelError(u"the attempt was abandoned: Parcelwick is ending"_s);
}

} // namespace parcelwick::channels
