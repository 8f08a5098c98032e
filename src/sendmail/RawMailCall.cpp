#include "sendmail/RawMailCall.h"

#include "cli/BusHandles.h"
#include "protocol/BusNames.h"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include <sysexits.h>

namespace {
constexpr char Method[] = "QueueRawMail";
constexpr std::string_view SpawnErrorPrefix = "org.freedesktop.DBus.Error.Spawn.";
constexpr std::string_view Unsure = "; the message may or may not have been queued";

CallOutcome noSessionBus(const BusError &error)
{
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string reason(error.message());
    if (!address || *address == '\0')
        return {EX_TEMPFAIL,
                "no D-Bus session bus: DBUS_SESSION_BUS_ADDRESS is not set and no user bus was found (" + reason + ")"};
    return {EX_TEMPFAIL, "cannot reach the D-Bus session bus at " + std::string(address) + ": " + reason};
}

CallOutcome outOfMemory()
{
    return {EX_SOFTWARE, "the D-Bus call cannot be built: out of memory; nothing was sent"};
}

bool appendText(DBusMessageIter *iter, const std::string &text)
{
    const char *bytes = text.c_str();
    return dbus_message_iter_append_basic(iter, DBUS_TYPE_STRING, &bytes);
}

// QueueRawMail(ay message, s envelope_sender, as recipients).
Message newCall(std::string_view bytes, const std::string &sender, const std::vector<std::string> &recipients)
{
    Message message(dbus_message_new_method_call(AutomationBus::ServiceName, AutomationBus::ObjectPath,
                                                 AutomationBus::QueueInterfaceName, Method));
    if (!message)
        return message;
    DBusMessageIter arguments;
    DBusMessageIter array;
    dbus_message_iter_init_append(message.get(), &arguments);
    if (!dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, &array))
        return nullptr;
    const char *data = bytes.data();
    if (!dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &data, static_cast<int>(bytes.size())) ||
        !dbus_message_iter_close_container(&arguments, &array)) {
        dbus_message_iter_abandon_container_if_open(&arguments, &array);
        return nullptr;
    }
    if (!appendText(&arguments, sender))
        return nullptr;
    if (!dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &array))
        return nullptr;
    for (const std::string &recipient : recipients) {
        if (!appendText(&array, recipient)) {
            dbus_message_iter_abandon_container(&arguments, &array);
            return nullptr;
        }
    }
    if (!dbus_message_iter_close_container(&arguments, &array))
        return nullptr;
    return message;
}

// What an error in place of the answer means: its name and text, as the bus or the server gave
// them; connected tells whether the connection to the bus still stands, messageBytes the size
// of what was sent.
CallOutcome outcomeOfError(std::string_view errorName, std::string_view errorText, bool connected,
                           std::size_t messageBytes, int timeoutMs)
{
    const std::string text(errorText);
    if (errorName == AutomationBus::ErrorFailed)
        return {EX_TEMPFAIL, "Parcelwick could not queue the message: " + text};
    if (errorName == DBUS_ERROR_SERVICE_UNKNOWN)
        return {EX_TEMPFAIL, "Parcelwick is not running and not registered for D-Bus activation; register it "
                             "with 'parcelwick /regserverperuser' or parcelwick-enroller, or start parcelwick"};
    if (errorName.starts_with(SpawnErrorPrefix))
        return {EX_TEMPFAIL, "the session bus could not start Parcelwick: " + text};
    if (errorName == DBUS_ERROR_LIMITS_EXCEEDED)
        return {EX_TEMPFAIL,
                "the session bus refused the message of " + std::to_string(messageBytes) + " bytes: " + text};
    if (errorName == DBUS_ERROR_NO_MEMORY)
        return {EX_TEMPFAIL, "the session bus is out of memory: " + text};
    if (!connected || errorName == DBUS_ERROR_DISCONNECTED) {
        // A bus drops a client that sends a message over its max_message_size; it gives no reason.
        std::string line = "the session bus closed the connection before Parcelwick answered";
        if (messageBytes >= std::size_t{1024} * 1024)
            line += " (the message of " + std::to_string(messageBytes) +
                    " bytes may be larger than the bus accepts: see max_message_size in its configuration)";
        return {EX_TEMPFAIL, line + std::string(Unsure)};
    }
    if (errorName == DBUS_ERROR_NO_REPLY || errorName == DBUS_ERROR_TIMEOUT || errorName == DBUS_ERROR_TIMED_OUT)
        // Also what the bus says when the server leaves without replying, so no "timed out" here.
        return {EX_TEMPFAIL, "Parcelwick gave no answer (waited up to " + std::to_string(timeoutMs / 1000) + " s)" +
                                 std::string(Unsure)};
    if (errorName == DBUS_ERROR_UNKNOWN_METHOD || errorName == DBUS_ERROR_UNKNOWN_INTERFACE ||
        errorName == DBUS_ERROR_UNKNOWN_OBJECT)
        return {EX_SOFTWARE, std::string("Parcelwick does not offer ") + Method +
                                 ": it is probably older than parcelwick-sendmail (" + text + ")"};
    // Whoever owns the name turned the call down: another program, or an incompatible version.
    return {EX_SOFTWARE, "Parcelwick refused the message: " + std::string(errorName) + ": " + text};
}
} // namespace

std::string userBusAddress(const char *sessionAddress, const char *runtimeDir, unsigned uid, const std::string &runRoot)
{
    if ((sessionAddress && *sessionAddress) || (runtimeDir && *runtimeDir))
        return {}; // libdbus finds the bus from these
    const std::string socket = runRoot + "/" + std::to_string(uid) + "/bus";
    struct stat info {};
    if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != uid)
        return {};
    return "unix:path=" + socket;
}

CallOutcome queueRawMail(std::string_view message, const std::string &sender,
                         const std::vector<std::string> &recipients, int timeoutMs)
{
    if (message.size() > MaxMessageBytes) // libdbus would end the program rather than build it
        return {EX_DATAERR, "the message is " + std::to_string(message.size()) + " bytes, more than the " +
                                std::to_string(MaxMessageBytes) + " one D-Bus call carries"};
    // Programs that send mail from outside a desktop session (cron, system services) have no bus
    // address in their environment; the user's bus of a systemd login still serves them.
    if (const std::string address = userBusAddress(std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                                                   std::getenv("XDG_RUNTIME_DIR"), ::getuid(), "/run/user");
        !address.empty())
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    BusError error;
    // A connection of our own (a shared one must not be closed), closed when the call is done.
    const PrivateConnection bus(dbus_bus_get_private(DBUS_BUS_SESSION, error.get()));
    if (!bus)
        return noSessionBus(error);
    // libdbus would end the whole program with _exit(1) if the bus went away; we say what
    // happened instead.
    dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);

    const Message call = newCall(message, sender, recipients);
    if (!call)
        return outOfMemory();
    // Auto-start is on by default: the bus activates a registered server that is not running.
    const Message reply(dbus_connection_send_with_reply_and_block(bus.get(), call.get(), timeoutMs, error.get()));
    if (!reply) {
        if (!error.isSet()) // libdbus always names the reason; this only keeps a broken promise from counting as done
            return {EX_SOFTWARE, "unexpected answer from the session bus" + std::string(Unsure)};
        return outcomeOfError(error.name(), error.message(), dbus_connection_get_is_connected(bus.get()) != FALSE,
                              message.size(), timeoutMs);
    }
    DBusMessageIter arguments;
    if (!dbus_message_iter_init(reply.get(), &arguments) ||
        dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_INT64) {
        const char *signature = dbus_message_get_signature(reply.get());
        return {EX_SOFTWARE, std::string("Parcelwick answered ") + Method + " with unexpected values (" +
                                 (signature ? signature : "") + ")" + std::string(Unsure)};
    }
    return {};
}
