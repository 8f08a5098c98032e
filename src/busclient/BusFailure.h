#pragma once

#include "busclient/BusAddress.h"

#include <dbus/dbus.h>

#include <string>
#include <string_view>

namespace parcelwick::busclient {

// Why a client got no usable answer from Parcelwick: one reading of D-Bus failures for every
// client, which each maps once to its own exit codes.
struct BusFailure {
    enum class Kind {
        NoBus,           // no connection to the bus could be made
        CallNotBuilt,    // out of memory while building the call; nothing was sent
        ServiceUnknown,  // Parcelwick neither runs nor is registered for activation
        StartFailed,     // the bus could not start Parcelwick
        NoReply,         // no reply in time; also what the bus says when the server leaves without one
        Disconnected,    // the connection broke before the reply
        Refused,         // Parcelwick turned the call down with its reason (Parcelwick.Error.Failed)
        NoSuchUser,      // a recipient is a mailbox of this machine that the aliases do not resolve
        AccessDenied,    // the bus or the server does not let this caller make the call
        InvalidArgs,     // the arguments are not what the method takes
        NotOffered,      // no such method, interface or object: an older Parcelwick
        LimitsExceeded,  // a limit: of the bus (a too large message), or of Parcelwick's (MaxQueuedPerUser)
        BusOutOfMemory,  // the bus could not take the message for want of memory
        UnexpectedReply, // a reply with other values than the method answers with
        Unexplained,     // libdbus gave neither a reply nor a reason
        Other,           // any other error: another program owns the name, or an incompatible version
    };

    // Who gave the error: the bus daemon itself (a limit or policy of the bus, a name it cannot
    // start), the owner of the name called (Parcelwick, or whatever program holds its name), or
    // libdbus in this process (no connection, no reply in time).
    enum class Origin { Library, Bus, Server };

    Kind kind = Kind::Other;
    Origin origin = Origin::Library;
    std::string method;    // the call's method; empty for NoBus
    std::string errorName; // as the bus or the server named the error; empty when none did
    // The error's text; NoBus: libdbus's reason; UnexpectedReply: the reply's signature.
    std::string text;
    std::string busAddress;         // NoBus: the address tried; empty when none was known
    int timeoutMs = 0;              // how long the call waited for its reply
    bool connectionClosed = false;  // the connection to the bus was gone when the call ended
    BusKind bus = BusKind::Session; // the bus the call went to, or could not reach
    // The instance was chosen automatically, so both were looked for: on the system bus after
    // the session bus had no Parcelwick; on the session bus when no system bus could be reached.
    bool automatic = false;
};

// Reads the error that came in place of method's reply; sender is the unique name that sent the
// error ("org.freedesktop.DBus" for the bus daemon), empty when libdbus made it here. Its name and
// text are untrusted: whatever the bus or the owner of Parcelwick's name sent.
[[nodiscard]] BusFailure failureOf(std::string_view method, std::string_view errorName, std::string_view errorText,
                                   int timeoutMs, bool connectionClosed = false, std::string_view sender = {});

// The failure of a call that could not be built for want of memory: nothing was sent.
[[nodiscard]] BusFailure callNotBuilt();

// A reply to method whose arguments are not those it answers with.
[[nodiscard]] BusFailure unexpectedReply(std::string_view method, DBusMessage *reply);

// Whether method changes a message (Queue..., Release, Delete) rather than only asking: a failure
// after such a call was sent leaves it open whether the change was made.
[[nodiscard]] bool changesMessage(std::string_view method);

// "; the message may or may not have been <done>" for a call that changes a message, empty for
// one that only asks.
[[nodiscard]] std::string changeInDoubt(std::string_view method);

// The failure as one line for the user, in the words every client uses; program is the client's
// name, which an older Parcelwick's refusal names.
[[nodiscard]] std::string describe(const BusFailure &failure, std::string_view program);

} // namespace parcelwick::busclient
