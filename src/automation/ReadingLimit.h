#pragma once

class QDBusConnection;

namespace parcelwick::automation {

// Lets the server's bus connection read whatever the bus delivers, however much of it is still
// being handled.
//
// libdbus stops reading a connection while the messages it received and that are still alive
// take more than a limit (63 MiB unless set: one message near the largest a caller may send, or
// a few large ones at once). It lets reading go on from whichever thread drops the last of them,
// and QtDBus, which reads on a thread of its own, takes that word only from its own thread: from
// the main thread, where every call is handled, it is lost and the connection never reads again,
// not even a Ping. With no such limit, reading never stops, so there is nothing to lose. What
// callers may send is bounded by the bus daemon's own limits, and every call's message is let go
// as soon as it is stored and answered.
void keepReadingWhateverArrives(const QDBusConnection &bus);

} // namespace parcelwick::automation
