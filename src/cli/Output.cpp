/*
 * Formats a message's status, the queue and the log as lines for a terminal or as JSON, and
 * returns the text without printing it. For the line form, plainValue() and recipientListText()
 * pass server text through terminalSafe(). For JSON, jsonValue(), JsonObject and jsonArray() join
 * pieces that are already encoded, and jsonString() does the quoting and escaping of text. Stored
 * texts go through readerText() in the line form only; JSON carries them untranslated.
 */
#include "cli/Output.h"

#include "clienttext/ReaderText.h"
#include "clienttext/TerminalText.h"
#include "clienttext/Utf8.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace parcelwick::clienttext;

namespace parcelwick::cli {

namespace {
// The keys of GetMessage's answer that are shown first, in this order.
constexpr std::string_view KnownKeys[] = {"id",          "state",       "kind",        "recipient", "delivered_to",
                                          "refused",     "waiting_for", "subject",     "account",   "attempts",
                                          "last_error",  "no_channel",  "hold_reason", "queued_at", "last_attempt_at",
                                          "finished_at", "log_ids"};

// The keys whose text the server stored as a sender wrote it: shown in the reader's language.
bool isStoredText(std::string_view key)
{
    // The reasons inside refused are not covered here: that value is a list, and
    // recipientListText() translates them.
    return key == "last_error" || key == "hold_reason";
}

// True for "id" as well, which keeps an id sent by the server out of the second loops of
// formatStatus().
bool isKnownKey(std::string_view key)
{
    for (const std::string_view known : KnownKeys) {
        if (known == key)
            return true;
    }
    return false;
}

// The shortest of 15, 16 or 17 significant digits that reads back as the same value. (Not
// std::to_chars: for doubles it needs libm, which every start would then load.)
std::string realText(double value)
{
    // The longest result, such as -1.7976931348623157e+308, has 24 characters, so it fits with its
    // terminating null.
    std::array<char, 32> buffer{};
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(buffer.data(), buffer.size(), "%.*g", digits, value);
        // 0.1 stops at 15 digits, while 0.1 + 0.2 needs 17 (0.30000000000000004). Seventeen digits
        // are enough for every double, so the last try is kept unchecked; that also ends the loop
        // for NaN, which equals nothing.
        if (digits == 17 || std::strtod(buffer.data(), nullptr) == value)
            break;
    }
    return std::string(buffer.data());
}

// A value on one line: lists as their members separated by spaces, a list inside a list in [].
std::string plainValue(const BusValue &value, bool nested = false)
{
    // Each alternative of BusValue has an overload of its exact type, so a bool prints as a word
    // and is not converted to a number.
    struct Visitor {
        bool nested;
        std::string operator()(const std::string &text) const { return terminalSafe(text); }
        std::string operator()(std::int64_t number) const { return std::to_string(number); }
        std::string operator()(std::uint64_t number) const { return std::to_string(number); }
        std::string operator()(bool truth) const { return truth ? "true" : "false"; }
        std::string operator()(double real) const { return realText(real); }
        // A list of "a" and a list of "b" and 2 gives "a [b 2]". The outer list has no brackets,
        // so an empty one gives an empty string, while an empty inner one gives "[]".
        std::string operator()(const BusValue::List &list) const
        {
            std::string text = nested ? "[" : "";
            for (std::size_t i = 0; i < list.size(); ++i)
                text += (i == 0 ? "" : " ") + plainValue(list[i], true);
            return text + (nested ? "]" : "");
        }
    };
    return std::visit(Visitor{nested}, value.data);
}

// The recipients of a partly delivered message as a line: "a@x, b@y", and for the refused ones
// "a@x (550 no such user), ..."; nullopt for other keys or a shape this client does not know.
std::optional<std::string> recipientListText(std::string_view key, const BusValue &value)
{
    const auto *list = std::get_if<BusValue::List>(&value.data);
    if (!list || (key != "delivered_to" && key != "waiting_for" && key != "refused"))
        return std::nullopt;
    std::string text;
    // refused needs a list of address and reason pairs, the other two keys a list of plain
    // addresses.
    for (const BusValue &item : *list) {
        std::string entry;
        if (const auto *address = std::get_if<std::string>(&item.data); address && key != "refused") {
            entry = terminalSafe(*address);
        } else if (const auto *pair = std::get_if<BusValue::List>(&item.data);
                   pair && key == "refused" && pair->size() == 2 &&
                   std::holds_alternative<std::string>((*pair)[0].data) &&
                   std::holds_alternative<std::string>((*pair)[1].data)) {
            entry = terminalSafe(std::get<std::string>((*pair)[0].data)) + " (" +
                    terminalSafe(readerText(std::get<std::string>((*pair)[1].data))) + ')';
        } else {
            // One item of another shape gives up the whole line, so that formatStatus() falls back
            // to plainValue() and no recipient is silently left out.
            return std::nullopt;
        }
        text += (text.empty() ? "" : ", ") + entry;
    }
    // An empty list ends here with empty text, not nullopt, so its key is still shown, with
    // nothing after it.
    return text;
}

std::string jsonValue(const BusValue &value)
{
    struct Visitor {
        std::string operator()(const std::string &text) const { return jsonString(text); }
        std::string operator()(std::int64_t number) const { return std::to_string(number); }
        std::string operator()(std::uint64_t number) const { return std::to_string(number); }
        std::string operator()(bool truth) const { return truth ? "true" : "false"; }
        // JSON has no infinity or NaN, so these become null.
        std::string operator()(double real) const { return std::isfinite(real) ? realText(real) : "null"; }
        std::string operator()(const BusValue::List &list) const
        {
            std::string text = "[";
            for (std::size_t i = 0; i < list.size(); ++i)
                text += (i == 0 ? "" : ",") + jsonValue(list[i]);
            return text + "]";
        }
    };
    return std::visit(Visitor{}, value.data);
}

// Builds one JSON object, member by member.
class JsonObject {
public:
    // json must already be encoded, since only the key is quoted here. A size of 1 means that
    // m_text holds just the opening brace, so the first member gets no comma. Repeated keys are
    // not filtered out.
    JsonObject &add(std::string_view key, const std::string &json)
    {
        m_text += (m_text.size() == 1 ? "" : ",") + jsonString(key) + ':' + json;
        return *this;
    }
    JsonObject &add(std::string_view key, std::int64_t number) { return add(key, std::to_string(number)); }
    // Plain text has to come this way; given to add() it would land in the object without quotes.
    JsonObject &addText(std::string_view key, std::string_view text) { return add(key, jsonString(text)); }
    std::string close() const { return m_text + '}'; }

private:
    std::string m_text = "{";
};

// The objects must be finished JSON. No objects give "[]", and the closing newline is part of the
// result.
std::string jsonArray(const std::vector<std::string> &objects)
{
    std::string text = "[";
    for (std::size_t i = 0; i < objects.size(); ++i)
        text += (i == 0 ? "" : ",") + objects[i];
    return text + "]\n";
}

// none is used as it stands, so JSON callers pass the bare word null, which must not be quoted.
std::string optionalNumber(const std::optional<std::int64_t> &number, std::string_view none)
{
    return number ? std::to_string(*number) : std::string(none);
}

// A log code as its word when it has one, else as its number (or null when it is missing).
std::string logCode(const std::optional<std::int64_t> &code, std::string_view zero, std::string_view one, bool json)
{
    // An empty optional equals neither 0 nor 1, so a missing code falls through to
    // optionalNumber(). A code of 7 comes out as 7 in both forms, without quotes in JSON.
    if (code == 0 || code == 1) {
        const std::string_view word = code == 0 ? zero : one;
        return json ? jsonString(word) : std::string(word);
    }
    return optionalNumber(code, json ? "null" : "?");
}
} // namespace

std::string jsonString(std::string_view text)
{
    std::string json = "\"";
    json.reserve(text.size() + 2);
    while (!text.empty()) {
        // The loop ends only if each step removes at least one byte, so step.length must not be 0
        // while text remains.
        const Utf8Step step = firstCharacter(text);
        const std::string_view character = text.substr(0, step.length);
        text.remove_prefix(step.length);
        // This check has to come before codePoint(), so that only well-formed characters are
        // decoded.
        if (!step.valid) {
            json += "\xEF\xBF\xBD"; // U+FFFD
            continue;
        }
        const char32_t code = codePoint(character);
        switch (code) {
        case '"':
            json += "\\\"";
            break;
        case '\\':
            json += "\\\\";
            break;
        case '\b':
            json += "\\b";
            break;
        case '\f':
            json += "\\f";
            break;
        case '\n':
            json += "\\n";
            break;
        case '\r':
            json += "\\r";
            break;
        case '\t':
            json += "\\t";
            break;
        // The highest code escaped below is 0x2029, so four hex digits are enough and no surrogate
        // pairs are needed. Characters beyond U+FFFF are copied as their UTF-8 bytes.
        default:
            // Valid JSON without escaping, but not safe to show: DEL, C1, and the line and
            // paragraph separators that end a line in JavaScript.
            if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029)
                json += hexEscape("\\u", code, 4);
            else
                json += character;
        }
    }
    return json + '"';
}

std::string queueKindName(std::int32_t kind)
{
    switch (kind) {
    case 0:
        return "email";
    case 1:
        return "sms";
    case 2:
        return "email+attachments";
    case 3:
        return "raw email";
    default:
        return "unknown";
    }
}

std::string formatStatus(std::int64_t id, const MessageFields &info, bool json)
{
    // The ID asked about is shown; one the server might add to its answer is not shown twice.
    if (json) {
        JsonObject object;
        object.add("id", id);
        for (const std::string_view key : KnownKeys) {
            if (const BusValue *value = key == "id" ? nullptr : findValue(info, key))
                object.add(key, jsonValue(*value));
        }
        // A known key that the server repeats is shown once, with its first value, because
        // findValue() stops there and this loop skips it. A repeated unknown key is added each
        // time.
        for (const auto &[key, value] : info) {
            if (!isKnownKey(key))
                object.add(key, jsonValue(value));
        }
        return object.close() + '\n';
    }
    std::string text = "id: " + std::to_string(id) + '\n';
    // A state that is missing or not text counts as not delivered, and the label stays last_error.
    // The JSON form keeps the key last_error in either case.
    const bool delivered = textValue(info, "state") == "delivered";
    for (const std::string_view key : KnownKeys) {
        const BusValue *value = key == "id" ? nullptr : findValue(info, key);
        if (!value)
            continue;
        // The error of an attempt before the one that delivered is history, not the state.
        const std::string_view label = delivered && key == "last_error" ? "last_failure" : key;
        // A stored text that arrives as another type leaves stored null and is shown by
        // plainValue() like any other value.
        const std::string *stored = isStoredText(key) ? std::get_if<std::string>(&value->data) : nullptr;
        const std::string shown =
            stored ? terminalSafe(readerText(*stored)) : recipientListText(key, *value).value_or(plainValue(*value));
        text += std::string(label) + ": " + shown + '\n';
    }
    // These keys come from the server, unlike the constants in KnownKeys, so the key is made fit
    // for the terminal as well as its value.
    for (const auto &[key, value] : info) {
        if (!isKnownKey(key))
            text += terminalSafe(key) + ": " + plainValue(value) + '\n';
    }
    return text;
}

// An empty queue gives "[]" and a newline as JSON, but an empty string as lines.
std::string formatQueue(const std::vector<ListedMessage> &queue, bool json)
{
    if (json) {
        std::vector<std::string> objects;
        for (const ListedMessage &entry : queue)
            objects.push_back(JsonObject()
                                  .add("id", entry.id)
                                  .addText("kind", queueKindName(entry.kind))
                                  .addText("recipient", entry.recipient)
                                  .addText("subject", entry.subject)
                                  .add("attempts", entry.attempts)
                                  .close());
        return jsonArray(objects);
    }
    std::string text;
    for (const ListedMessage &entry : queue)
        text += std::to_string(entry.id) + '\t' + queueKindName(entry.kind) + '\t' + std::to_string(entry.attempts) +
                '\t' + terminalSafe(entry.recipient) + '\t' + terminalSafe(entry.subject) + '\n';
    return text;
}

// The line form leaves out the at field; only the JSON form has it, as null when the row has none.
std::string formatLog(const std::vector<LogRecord> &entries, bool json)
{
    if (json) {
        std::vector<std::string> objects;
        for (const LogRecord &entry : entries)
            objects.push_back(JsonObject()
                                  .add("id", entry.id)
                                  .add("message_id", optionalNumber(entry.messageId, "null"))
                                  .add("status", logCode(entry.status, "ok", "error", true))
                                  .add("kind", logCode(entry.kind, "email", "sms", true))
                                  .addText("date", entry.date)
                                  .addText("text", entry.text)
                                  .add("at", entry.at ? jsonString(*entry.at) : "null")
                                  .close());
        return jsonArray(objects);
    }
    std::string text;
    // readerText() runs first and terminalSafe() last, so that the wording readerText() returns is
    // also made fit for the terminal. In the other order its result would be printed as it came.
    for (const LogRecord &entry : entries)
        text += std::to_string(entry.id) + '\t' + optionalNumber(entry.messageId, "-") + '\t' +
                logCode(entry.status, "OK", "ERR", false) + '\t' + logCode(entry.kind, "mail", "sms", false) + '\t' +
                terminalSafe(entry.date) + '\t' + terminalSafe(readerText(entry.text)) + '\n';
    return text;
}

} // namespace parcelwick::cli
