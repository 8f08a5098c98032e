#pragma once

#include "busclient/BusHandles.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace parcelwick::busclient {

// Building calls of Parcelwick's queue interface and reading the answer its queueing calls
// share. Replies are untrusted: a reader that meets anything else than it expects says so by
// its result and never reads past the message.

// A call of method on Parcelwick's object under its well-known name, without arguments yet;
// null when out of memory.
[[nodiscard]] Message newQueueCall(const char *method);

// Appends text (UTF-8 without NUL) as a string argument; false when out of memory.
[[nodiscard]] bool appendText(DBusMessageIter *arguments, const std::string &text);

// Appends texts as an array of strings; false when out of memory, with nothing appended.
[[nodiscard]] bool appendTextArray(DBusMessageIter *arguments, const std::vector<std::string> &texts);

// The new message's ID that a queueing call (QueueMail, QueueSMS, QueueRawMail) answered with.
// Values after it are ignored, as a later server may add them.
[[nodiscard]] std::optional<std::int64_t> readMessageId(DBusMessage *reply);

} // namespace parcelwick::busclient
