/*
 * Builds the D-Bus method calls of the queue interface and turns its replies and signals into
 * plain C++ values. A call is filled argument by argument through an append iterator, and running
 * out of memory on the way yields null. The readers compare the type under the iterator before
 * they take a value, and copy text out, so their results do not depend on the message staying
 * alive. take() and takeText() step past what they read, while readValue() leaves its iterator in
 * place for the caller to move.
 */
#include "cli/BusReply.h"

#include "busclient/QueueCalls.h"
#include "cli/AttachedFiles.h"
#include "protocol/BusNames.h"

#include <cstring>

#include <unistd.h>

using namespace parcelwick::protocol;

namespace parcelwick::cli {

using parcelwick::busclient::appendText;
using parcelwick::busclient::Message;

namespace {
// Moves iter past an argument of the given basic type after copying it into value; false when
// the argument is of another type.
template <typename T> bool take(DBusMessageIter *iter, int type, T &value)
{
    // libdbus must not be asked for a basic value of another type. On a mismatch neither iter nor
    // value changes; the end of the arguments counts as one, since its type is DBUS_TYPE_INVALID.
    // T has to be the libdbus type that belongs to type, because get_basic writes that type's
    // width into value.
    if (dbus_message_iter_get_arg_type(iter) != type)
        return false;
    dbus_message_iter_get_basic(iter, &value);
    dbus_message_iter_next(iter);
    return true;
}

bool takeText(DBusMessageIter *iter, std::string &text)
{
    const char *bytes = nullptr;
    if (!take(iter, DBUS_TYPE_STRING, bytes))
        return false;
    // bytes points into the message, so the text is copied to outlive it.
    text = bytes;
    return true;
}

BusValue readValue(DBusMessageIter *iter)
{
    // Every basic type is read into a variable of its own width: get_basic writes that many bytes.
    switch (dbus_message_iter_get_arg_type(iter)) {
    case DBUS_TYPE_STRING:
    case DBUS_TYPE_OBJECT_PATH:
    case DBUS_TYPE_SIGNATURE: {
        const char *text = nullptr;
        dbus_message_iter_get_basic(iter, &text);
        return {std::string(text)};
    }
    case DBUS_TYPE_BOOLEAN: {
        dbus_bool_t value = FALSE;
        dbus_message_iter_get_basic(iter, &value);
        return {value != FALSE};
    }
    case DBUS_TYPE_BYTE: {
        unsigned char value = 0;
        dbus_message_iter_get_basic(iter, &value);
        return {std::int64_t{value}};
    }
    case DBUS_TYPE_INT16: {
        dbus_int16_t value = 0;
        dbus_message_iter_get_basic(iter, &value);
        return {std::int64_t{value}};
    }
    case DBUS_TYPE_UINT16: {
        dbus_uint16_t value = 0;
        dbus_message_iter_get_basic(iter, &value);
        return {std::int64_t{value}};
    }
    case DBUS_TYPE_INT32: {
        dbus_int32_t value = 0;
        dbus_message_iter_get_basic(iter, &value);
        return {std::int64_t{value}};
    }
    case DBUS_TYPE_UINT32: {
        dbus_uint32_t value = 0;
        dbus_message_iter_get_basic(iter, &value);
        return {std::int64_t{value}};
    }
    case DBUS_TYPE_INT64: {
        dbus_int64_t value = 0;
        dbus_message_iter_get_basic(iter, &value);
        return {std::int64_t{value}};
    }
    case DBUS_TYPE_UINT64: {
        // Kept unsigned, unlike the narrower integers: a value above the largest signed 64-bit
        // number would not fit std::int64_t.
        dbus_uint64_t value = 0;
        dbus_message_iter_get_basic(iter, &value);
        return {std::uint64_t{value}};
    }
    case DBUS_TYPE_DOUBLE: {
        double value = 0;
        dbus_message_iter_get_basic(iter, &value);
        return {value};
    }
    case DBUS_TYPE_UNIX_FD: {
        int fd = -1;
        dbus_message_iter_get_basic(iter, &fd); // a copy of the descriptor, ours to close
        if (fd >= 0)
            ::close(fd);
        // The number would mean nothing once the descriptor is closed, so a fixed text stands in
        // its place.
        return {std::string("(file descriptor)")};
    }
    case DBUS_TYPE_VARIANT: {
        DBusMessageIter inner;
        dbus_message_iter_recurse(iter, &inner);
        // The variant's wrapping is dropped: a variant holding the integer 5 reads the same as a
        // bare 5.
        return readValue(&inner);
    }
    case DBUS_TYPE_ARRAY:
    case DBUS_TYPE_STRUCT:
    case DBUS_TYPE_DICT_ENTRY: {
        // The three containers all become a list. A dictionary entry is a list of two members, so
        // a{sv} with the one entry "a" = 1 reads as a list holding the list ("a", 1). An empty
        // container gives an empty list.
        BusValue::List members;
        DBusMessageIter inner;
        dbus_message_iter_recurse(iter, &inner);
        while (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_INVALID) {
            members.push_back(readValue(&inner));
            dbus_message_iter_next(&inner);
        }
        return {std::move(members)};
    }
    default:
        // Reached for a type not listed above, and when nothing is left to read.
        return {std::string()};
    }
}
} // namespace

Message newQueueCall(const SendCall &call, const std::vector<int> &files)
{
    Message message = parcelwick::busclient::newQueueCall(call.method.c_str());
    if (!message)
        return message;
    DBusMessageIter arguments;
    dbus_message_iter_init_append(message.get(), &arguments);
    // The order of call.arguments is the order of the method's parameters; sendCommand() sets it.
    for (const std::string &argument : call.arguments) {
        if (!appendText(&arguments, argument))
            return nullptr;
    }
    if (call.method == HandedFilesMethod) {
        // a(sh): each file's shown name and its descriptor, which libdbus passes on as a copy.
        const std::vector<std::string> paths = call.attachments.value_or(std::vector<std::string>());
        // Names and descriptors are paired by index below, so a differing number would leave one
        // without its partner.
        if (paths.size() != files.size())
            return nullptr;
        DBusMessageIter array;
        if (!dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "(sh)", &array))
            return nullptr;
        for (std::size_t i = 0; i < files.size(); ++i) {
            // Marked closed from the start, so that abandon_container_if_open can be called even
            // when opening the struct is the step that failed.
            DBusMessageIter entry = DBUS_MESSAGE_ITER_INIT_CLOSED;
            const int fd = files[i];
            // The steps follow the signature (sh): the name first, then the descriptor. Only the
            // last part of the path is sent, so "/home/me/a.pdf" goes as "a.pdf".
            if (!dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &entry) ||
                !appendText(&entry, shownName(paths[i])) ||
                !dbus_message_iter_append_basic(&entry, DBUS_TYPE_UNIX_FD, &fd) ||
                !dbus_message_iter_close_container(&array, &entry)) {
                // The inner container is given up before the one around it; libdbus wants each
                // open container closed or abandoned before its message is released.
                dbus_message_iter_abandon_container_if_open(&array, &entry);
                dbus_message_iter_abandon_container(&arguments, &array);
                return nullptr;
            }
        }
        if (!dbus_message_iter_close_container(&arguments, &array))
            return nullptr;
        // Returning here keeps the paths from being appended a second time as plain text below.
        return message;
    }
    // Without a value no array is appended, as for QueueSMS; a value that is an empty list still
    // appends an empty array, which keeps the signature of the mail methods.
    if (call.attachments && !parcelwick::busclient::appendTextArray(&arguments, *call.attachments))
        return nullptr;
    return message;
}

Message newMessageCall(const char *method, std::int64_t id)
{
    Message message = parcelwick::busclient::newQueueCall(method);
    // libdbus reads the argument through a pointer, so it gets a variable of exactly its own
    // 64-bit type.
    const dbus_int64_t value = id;
    if (message && !dbus_message_append_args(message.get(), DBUS_TYPE_INT64, &value, DBUS_TYPE_INVALID))
        return nullptr;
    return message;
}

std::optional<MessageFields> readMessageFields(DBusMessage *reply)
{
    DBusMessageIter arguments;
    // The element type comes from the signature, not from an element, so an empty dictionary
    // passes and gives empty fields instead of nothing.
    if (!dbus_message_iter_init(reply, &arguments) || dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_ARRAY ||
        dbus_message_iter_get_element_type(&arguments) != DBUS_TYPE_DICT_ENTRY)
        return std::nullopt;
    MessageFields info;
    DBusMessageIter entries;
    dbus_message_iter_recurse(&arguments, &entries);
    while (dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&entries, &entry);
        std::string key;
        if (!takeText(&entry, key))
            return std::nullopt; // a dictionary keyed by anything else is not the answer expected
        // takeText() has moved entry on from the key to the value. Entries keep the order of the
        // message, and a repeated key is kept twice.
        info.emplace_back(std::move(key), readValue(&entry));
        dbus_message_iter_next(&entries);
    }
    return info;
}

std::optional<std::vector<ListedMessage>> readQueue(DBusMessage *reply)
{
    DBusMessageIter arguments;
    if (!dbus_message_iter_init(reply, &arguments) || dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_ARRAY ||
        dbus_message_iter_get_element_type(&arguments) != DBUS_TYPE_STRUCT)
        return std::nullopt;
    std::vector<ListedMessage> queue;
    DBusMessageIter rows;
    dbus_message_iter_recurse(&arguments, &rows);
    while (dbus_message_iter_get_arg_type(&rows) == DBUS_TYPE_STRUCT) {
        DBusMessageIter fields;
        dbus_message_iter_recurse(&rows, &fields);
        ListedMessage entry;
        // Read into libdbus's own integer types first, since take() needs their exact width, then
        // copied into the entry.
        dbus_int64_t id = 0;
        dbus_int32_t kind = 0;
        dbus_int32_t attempts = 0;
        // The operands run from left to right and stop at the first mismatch, so their order must
        // stay that of the row: x, i, s, s, i. A row that is too short fails here as well, and one
        // bad row discards the whole answer.
        if (!take(&fields, DBUS_TYPE_INT64, id) || !take(&fields, DBUS_TYPE_INT32, kind) ||
            !takeText(&fields, entry.recipient) || !takeText(&fields, entry.subject) ||
            !take(&fields, DBUS_TYPE_INT32, attempts))
            return std::nullopt;
        entry.id = id;
        entry.kind = kind;
        entry.attempts = attempts;
        queue.push_back(std::move(entry));
        dbus_message_iter_next(&rows);
    }
    return queue;
}

std::optional<QueueSignal> readQueueSignal(DBusMessage *message)
{
    // The type is tested first: a signal must carry a member name, which strcmp below depends on.
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL ||
        !dbus_message_has_interface(message, AutomationBus::QueueInterfaceName) ||
        !dbus_message_has_path(message, AutomationBus::ObjectPath))
        return std::nullopt;
    const char *member = dbus_message_get_member(message);
    QueueSignal signal;
    if (std::strcmp(member, "MessageQueued") == 0)
        signal.kind = QueueSignal::Kind::Queued;
    else if (std::strcmp(member, "AttemptFailed") == 0)
        signal.kind = QueueSignal::Kind::AttemptFailed;
    else if (std::strcmp(member, "MessageDelivered") == 0)
        signal.kind = QueueSignal::Kind::Delivered;
    else if (std::strcmp(member, "MessageDeleted") == 0)
        signal.kind = QueueSignal::Kind::Deleted;
    else if (std::strcmp(member, "MessageHeld") == 0)
        signal.kind = QueueSignal::Kind::Held;
    else
        return std::nullopt;

    DBusMessageIter arguments;
    dbus_int64_t id = 0;
    // The five signals share the message's ID as their first argument.
    if (!dbus_message_iter_init(message, &arguments) || !take(&arguments, DBUS_TYPE_INT64, id))
        return std::nullopt;
    signal.id = id;
    // Only two kinds carry more that is read: AttemptFailed a count and a text, Held a text. For
    // the others attempts stays 0 and text empty.
    if (signal.kind == QueueSignal::Kind::AttemptFailed) {
        dbus_int32_t attempts = 0;
        if (!take(&arguments, DBUS_TYPE_INT32, attempts) || !takeText(&arguments, signal.text))
            return std::nullopt;
        signal.attempts = attempts;
    } else if (signal.kind == QueueSignal::Kind::Held && !takeText(&arguments, signal.text)) {
        return std::nullopt;
    }
    return signal;
}

std::string queueSignalRule()
{
    // The conditions are joined by commas and must all hold; the member is left out, so one rule
    // covers all five signals.
    return std::string("type='signal',sender='") + AutomationBus::ServiceName + "',path='" + AutomationBus::ObjectPath +
           "',interface='" + AutomationBus::QueueInterfaceName + "'";
}

} // namespace parcelwick::cli
