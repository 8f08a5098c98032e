/*
 * Carries out the client's calls to the server over one D-Bus connection and turns their results
 * into CallOutcome values. A server call builds its message, lets call() send it and wait, then
 * reads the reply, and sets its output parameter only on success. Success is a default
 * CallOutcome, with code Queued even for calls that merely read. Failures from the bus layer
 * mostly pass through outcomeOf(), which pairs an exit code with a text. connect() has to succeed
 * first, and watchQueueSignals() belongs before queue() when delivery is to be followed.
 */
#include "cli/ServerCall.h"

#include "busclient/QueueCalls.h"
#include "cli/AttachedFiles.h"
#include "cli/BusReply.h"

#include <optional>
#include <utility>

namespace parcelwick::cli {

using parcelwick::busclient::BusFailure;
using parcelwick::busclient::CallResult;
using parcelwick::busclient::Message;

namespace {
constexpr char ProgramName[] = "parcelwick-send";

// Nothing has been sent when building the call fails, so the message is certainly not queued.
CallOutcome callNotBuilt()
{
    // The full name is needed: a bare callNotBuilt() would call this function again without end.
    return outcomeOf(parcelwick::busclient::callNotBuilt());
}

// Sorts failures by what the user can conclude: the server was not reached, the result is unknown,
// or the request was turned down.
ExitCode exitCodeOf(const BusFailure &failure)
{
    using Kind = BusFailure::Kind;
    switch (failure.kind) {
    case Kind::NoBus:
    case Kind::ServiceUnknown:
    case Kind::StartFailed:
        return ExitCode::Unreachable;
    // The request may have been acted on although no answer came, so these must not be reported as
    // a plain refusal.
    case Kind::NoReply:
    case Kind::Disconnected:
    case Kind::Unexplained:
        return ExitCode::NoAnswer;
    // After a call that changes no message nothing is left in doubt, so an odd reply to it counts
    // as Refused.
    case Kind::UnexpectedReply:
        // Another program owns the name, or an incompatible version: a change may have been made.
        return parcelwick::busclient::changesMessage(failure.method) ? ExitCode::NoAnswer : ExitCode::Refused;
    // Listed one by one instead of under a default, so that a compiler warning for unhandled
    // enumerators can point out a new kind.
    case Kind::CallNotBuilt:
    case Kind::Refused:
    case Kind::NoSuchUser:
    case Kind::AccessDenied:
    case Kind::InvalidArgs:
    case Kind::NotOffered:
    case Kind::LimitsExceeded:
    case Kind::BusOutOfMemory:
    case Kind::Other:
        break;
    }
    return ExitCode::Refused;
}
} // namespace

CallOutcome outcomeOf(const BusFailure &failure)
{
    return {exitCodeOf(failure), parcelwick::busclient::describe(failure, ProgramName)};
}

CallOutcome ServerLink::connect(parcelwick::busclient::InstanceChoice instance)
{
    if (const std::optional<BusFailure> failure = m_bus.connectToParcelwick(instance))
        return outcomeOf(*failure);
    return {};
}

CallOutcome ServerLink::watchQueueSignals(int timeoutMs)
{
    // AddMatch by hand rather than dbus_bus_add_match(), whose wait for the bus has no bound of ours.
    const Message message(
        dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "AddMatch"));
    // text points into rule, so rule has to live until the argument is appended; libdbus then
    // copies the string into the message.
    const std::string rule = queueSignalRule();
    const char *text = rule.c_str();
    if (!message || !dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID))
        return callNotBuilt();
    // Goes to m_bus directly, not through call(), because outcomeOf() could answer a timeout with
    // NoAnswer. Here each failure is Refused, as no message exists yet.
    const CallResult result = m_bus.call(message.get(), timeoutMs);
    if (!result.failure)
        return {};
    // Nothing has been queued yet, whatever went wrong.
    return {ExitCode::Refused, "the " + std::string(parcelwick::busclient::busName(m_bus.kind())) +
                                   " will not pass on Parcelwick's signals: " + result.failure->errorName + ": " +
                                   result.failure->text + "; nothing was sent"};
}

// The caller keeps ownership of message and receives that of the reply. On failure reply is left
// as it was.
CallOutcome ServerLink::call(DBusMessage *message, int timeoutMs, Message &reply) const
{
    CallResult result = m_bus.call(message, timeoutMs);
    if (result.failure)
        return outcomeOf(*result.failure);
    reply = std::move(result.reply);
    return {};
}

CallOutcome ServerLink::queue(const SendCall &sendCall, int timeoutMs, std::int64_t &id)
{
    // The files are opened as this user, now: what the user cannot read is never handed over.
    AttachedFiles files;
    if (sendCall.method == HandedFilesMethod) {
        // A file that cannot be opened is reported as Usage, and a command without attachments
        // opens an empty list.
        if (const std::optional<std::string> error =
                files.open(sendCall.attachments.value_or(std::vector<std::string>())))
            return {ExitCode::Usage, *error + "; nothing was sent"};
        // Whether descriptors can pass is agreed while the connection is set up, so this can only
        // be asked after connect(). Asking before the message is built gives the user the precise
        // reason.
        if (!dbus_connection_can_send_type(m_bus.get(), DBUS_TYPE_UNIX_FD))
            return {ExitCode::Refused, "the connection to the " +
                                           std::string(parcelwick::busclient::busName(m_bus.kind())) +
                                           " cannot pass open files, which attachments need; nothing was sent"};
    }
    const Message message = newQueueCall(sendCall, files.descriptors());
    if (!message)
        return callNotBuilt();
    Message reply;
    if (CallOutcome outcome = call(message.get(), timeoutMs, reply); outcome.code != ExitCode::Queued)
        return outcome;
    const std::optional<std::int64_t> answer = parcelwick::busclient::readMessageId(reply.get());
    // The server did reply, so the message may be queued although its id cannot be read. The
    // method's name lets exitCodeOf() take that into account.
    if (!answer)
        return outcomeOf(parcelwick::busclient::unexpectedReply(sendCall.method, reply.get()));
    id = *answer;
    return {};
}

// Success means only that the fields could be read: showStatus() recognises an unknown message by
// its "state" field, not by this outcome.
CallOutcome ServerLink::getMessage(std::int64_t id, int timeoutMs, MessageFields &info)
{
    const Message message = newMessageCall("GetMessage", id);
    if (!message)
        return callNotBuilt();
    Message reply;
    if (CallOutcome outcome = call(message.get(), timeoutMs, reply); outcome.code != ExitCode::Queued)
        return outcome;
    std::optional<MessageFields> answer = readMessageFields(reply.get());
    if (!answer)
        return outcomeOf(parcelwick::busclient::unexpectedReply("GetMessage", reply.get()));
    info = std::move(*answer);
    return {};
}

CallOutcome ServerLink::listQueue(int timeoutMs, std::vector<ListedMessage> &queue)
{
    // A different function from the newQueueCall() in queue(): this one takes just a method name.
    const Message message = parcelwick::busclient::newQueueCall("ListQueue");
    if (!message)
        return callNotBuilt();
    Message reply;
    if (CallOutcome outcome = call(message.get(), timeoutMs, reply); outcome.code != ExitCode::Queued)
        return outcome;
    std::optional<std::vector<ListedMessage>> answer = readQueue(reply.get());
    if (!answer)
        return outcomeOf(parcelwick::busclient::unexpectedReply("ListQueue", reply.get()));
    // Replaces whatever the caller's vector held, rather than adding to it.
    queue = std::move(*answer);
    return {};
}

CallOutcome ServerLink::flush(int timeoutMs, std::uint32_t &count)
{
    const Message message = parcelwick::busclient::newQueueCall("Flush");
    if (!message)
        return callNotBuilt();
    Message reply;
    if (CallOutcome outcome = call(message.get(), timeoutMs, reply); outcome.code != ExitCode::Queued)
        return outcome;
    DBusMessageIter values;
    // dbus_message_iter_init() is false for a reply without arguments. The type must be checked
    // before the value is fetched, as libdbus writes a value of the argument's own type into the
    // variable it is given. Later arguments are ignored.
    if (!dbus_message_iter_init(reply.get(), &values) || dbus_message_iter_get_arg_type(&values) != DBUS_TYPE_UINT32)
        return outcomeOf(parcelwick::busclient::unexpectedReply("Flush", reply.get()));
    dbus_uint32_t taken = 0;
    dbus_message_iter_get_basic(&values, &taken);
    count = taken;
    return {};
}

// method goes out as the D-Bus method name; changeMessage() in the send tool passes "Release" or
// "Delete".
CallOutcome ServerLink::changeMessage(const char *method, std::int64_t id, int timeoutMs)
{
    const Message message = newMessageCall(method, id);
    if (!message)
        return callNotBuilt();
    // The reply carries nothing; whatever a later server may add to it is of no use here.
    Message reply;
    return call(message.get(), timeoutMs, reply);
}

} // namespace parcelwick::cli
