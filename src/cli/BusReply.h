#pragma once

#include "busclient/BusHandles.h"
#include "cli/CommandLine.h"
#include "cli/MessageFields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace parcelwick::cli {

// The messages of the queue interface that only parcelwick-send uses, built and read with
// libdbus. Replies and signals are untrusted: a reader that meets anything else than it expects
// says so by its result and never reads past the message. Extra arguments or struct members
// after the expected ones are ignored, as a later server may add them.

// The call that hands files over open: its last argument is a(sh), each file's name and descriptor.
inline constexpr char HandedFilesMethod[] = "QueueMailWithFiles";

// The method call of call on Parcelwick's object; null when out of memory. For
// HandedFilesMethod, files are the open descriptors of call.attachments, in order (null when
// their number differs).
[[nodiscard]] parcelwick::busclient::Message newQueueCall(const SendCall &call, const std::vector<int> &files = {});

// A call that takes only a message's ID (GetMessage, Release, Delete); null when out of memory.
[[nodiscard]] parcelwick::busclient::Message newMessageCall(const char *method, std::int64_t id);

// GetMessage's a{sv}.
[[nodiscard]] std::optional<MessageFields> readMessageFields(DBusMessage *reply);

// ListQueue's a(xissi).
[[nodiscard]] std::optional<std::vector<ListedMessage>> readQueue(DBusMessage *reply);

// One of the queue interface's signals.
struct QueueSignal {
    enum class Kind { Queued, AttemptFailed, Delivered, Deleted, Held };

    Kind kind = Kind::Queued;
    std::int64_t id = 0;
    std::int32_t attempts = 0; // AttemptFailed: the failures so far
    std::string text;          // AttemptFailed: the error; Held: the reason
};

// message as a signal of the queue interface, or nothing when it is none or its arguments do
// not fit.
[[nodiscard]] std::optional<QueueSignal> readQueueSignal(DBusMessage *message);

// The match rule for the queue interface's signals of Parcelwick's object, from whichever
// connection owns Parcelwick's name when it sends them.
[[nodiscard]] std::string queueSignalRule();

} // namespace parcelwick::cli
