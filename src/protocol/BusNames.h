#pragma once

namespace parcelwick::protocol {

// How the automation object is reached on the session bus: the names every side must agree on.
// Plain character arrays, so a client without Qt (parcelwick-send) shares them with the server.
namespace AutomationBus {
inline constexpr char ServiceName[] = "Parcelwick.MessageSender"; // also the ProgID
inline constexpr char ObjectPath[] = "/MessageSender";
inline constexpr char InterfaceName[] = "Parcelwick.IMessageSender";
// The queue's own interface on the same object: calls that answer with the message's ID, its
// state, the queue, and the signals that follow a message to its end.
inline constexpr char QueueInterfaceName[] = "Parcelwick.IMessageQueue";
// The error reply of a call whose message could not be stored; its text says why.
inline constexpr char ErrorFailed[] = "Parcelwick.Error.Failed";
// The error reply of a call naming a mailbox of this machine ("root") that the aliases resolve
// to nothing: nothing was stored.
inline constexpr char ErrorNoSuchUser[] = "Parcelwick.Error.NoSuchUser";
// The error reply of a call on the machine's instance naming an account its caller may not use,
// or an envelope sender they may not claim where [System] StrictSenders is set: nothing was stored.
inline constexpr char ErrorAccessDenied[] = "Parcelwick.Error.AccessDenied";
// The bus's own error names, which Parcelwick answers with where they say what happened: a call
// its caller may not make, one over the caller's limits, a method the interface lacks, and
// arguments not of the method's signature.
inline constexpr char BusErrorAccessDenied[] = "org.freedesktop.DBus.Error.AccessDenied";
inline constexpr char BusErrorLimitsExceeded[] = "org.freedesktop.DBus.Error.LimitsExceeded";
inline constexpr char BusErrorUnknownMethod[] = "org.freedesktop.DBus.Error.UnknownMethod";
inline constexpr char BusErrorInvalidArgs[] = "org.freedesktop.DBus.Error.InvalidArgs";
} // namespace AutomationBus

} // namespace parcelwick::protocol
