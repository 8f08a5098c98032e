#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace parcelwick::cli {

// A value as the server sent it, kept only for showing, so that keys and types a later server
// adds are shown rather than refused: text (strings, object paths, signatures), whole numbers,
// truth values, reals, and containers (arrays, structs, dictionary entries) as lists of their
// members.
struct BusValue {
    using List = std::vector<BusValue>;
    std::variant<std::string, std::int64_t, std::uint64_t, bool, double, List> data;

    friend bool operator==(const BusValue &, const BusValue &) = default;
};

// GetMessage's answer: its keys and values in the order the server sent them.
using MessageFields = std::vector<std::pair<std::string, BusValue>>;

// The value of key, or null when the answer has none.
[[nodiscard]] const BusValue *findValue(const MessageFields &info, std::string_view key);

// The text of key, when the answer has it as text.
[[nodiscard]] std::optional<std::string> textValue(const MessageFields &info, std::string_view key);

// The whole number of key, when the answer has it as a number that fits.
[[nodiscard]] std::optional<std::int64_t> numberValue(const MessageFields &info, std::string_view key);

// One row of ListQueue's answer.
struct ListedMessage {
    std::int64_t id = 0;
    std::int32_t kind = 0; // 0 e-mail, 1 SMS, 2 e-mail with attachments; later versions may add more
    std::string recipient;
    std::string subject;
    std::int32_t attempts = 0;

    friend bool operator==(const ListedMessage &, const ListedMessage &) = default;
};

} // namespace parcelwick::cli
