/*
 * Builds D-Bus calls to the queue object and reads the message ID out of a reply. A caller starts
 * with newQueueCall(), opens an append iterator on the message and passes it to the append helpers
 * in the order of the method's parameters.
 */
#include "busclient/QueueCalls.h"

#include "protocol/BusNames.h"

using namespace parcelwick::protocol;

namespace parcelwick::busclient {

Message newQueueCall(const char *method)
{
    return Message(dbus_message_new_method_call(AutomationBus::ServiceName, AutomationBus::ObjectPath,
                                                AutomationBus::QueueInterfaceName, method));
}

bool appendText(DBusMessageIter *arguments, const std::string &text)
{
    // libdbus wants the address of the char pointer, not the pointer itself, and copies the bytes
    // into the message.
    const char *bytes = text.c_str();
    return dbus_message_iter_append_basic(arguments, DBUS_TYPE_STRING, &bytes);
}

bool appendTextArray(DBusMessageIter *arguments, const std::vector<std::string> &texts)
{
    DBusMessageIter array;
    if (!dbus_message_iter_open_container(arguments, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &array))
        return false;
    for (const std::string &text : texts) {
        if (!appendText(&array, text)) {
            // An opened container must be either closed or abandoned before the parent iterator is
            // used again.
            dbus_message_iter_abandon_container(arguments, &array);
            return false;
        }
    }
    return dbus_message_iter_close_container(arguments, &array);
}

std::optional<std::int64_t> readMessageId(DBusMessage *reply)
{
    DBusMessageIter arguments;
    // A reply without arguments fails the first test. The type must be checked before the read,
    // since libdbus writes a value of the argument's own type into id.
    if (!dbus_message_iter_init(reply, &arguments) || dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_INT64)
        return std::nullopt;
    dbus_int64_t id = 0;
    dbus_message_iter_get_basic(&arguments, &id);
    return id;
}

} // namespace parcelwick::busclient
