#pragma once

#include "cli/LogReader.h"
#include "cli/MessageFields.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parcelwick::cli {

// What parcelwick-send prints, as text for a terminal or as JSON. The texts come from the
// server, from mail and SMS servers behind it and from the log file: untrusted bytes, which may
// hold control characters and need not even be UTF-8.

// text as a JSON string, quotes included. Ill-formed UTF-8 becomes U+FFFD, one for each maximal
// ill-formed part; control characters (C0, DEL, C1) and U+2028/U+2029 are escaped.
[[nodiscard]] std::string jsonString(std::string_view text);

// The word for a kind of ListQueue: "email", "sms", "email+attachments", or "kind N" for a kind
// this version does not know.
[[nodiscard]] std::string queueKindName(std::int32_t kind);

// GetMessage's answer about message id: "key: value" lines, id first, then the known keys in a
// fixed order, then the others as they came, the texts the server stored (last_error,
// hold_reason, the reasons of refused) in the reader's language (clienttext::readerText()); or
// one JSON object with the same keys and the texts as stored.
[[nodiscard]] std::string formatStatus(std::int64_t id, const MessageFields &info, bool json);

// ListQueue's answer: one line per message, "ID<TAB>kind<TAB>attempts<TAB>recipient<TAB>subject";
// or a JSON array of objects with the keys id, kind, recipient, subject, attempts.
[[nodiscard]] std::string formatQueue(const std::vector<ListedMessage> &queue, bool json);

// Log rows: one line each, "id<TAB>message ID or -<TAB>OK or ERR<TAB>mail or sms<TAB>date<TAB>text",
// the text in the reader's language;
// or a JSON array of objects with the keys id, message_id, status ("ok", "error"), kind
// ("email", "sms"), date, text (as stored), at. A code this version does not know is shown as its
// number.
[[nodiscard]] std::string formatLog(const std::vector<LogRecord> &entries, bool json);

} // namespace parcelwick::cli
