/*
 * Scans the answer for a key; the typed getters build on that scan and give nullopt both for an
 * absent key and for a value of another type.
 */
#include "cli/MessageFields.h"

namespace parcelwick::cli {

// Of duplicate keys the first wins. The pointer leads into info and is valid no longer than it.
const BusValue *findValue(const MessageFields &info, std::string_view key)
{
    for (const auto &[name, value] : info) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

std::optional<std::string> textValue(const MessageFields &info, std::string_view key)
{
    const BusValue *value = findValue(info, key);
    if (!value || !std::holds_alternative<std::string>(value->data))
        return std::nullopt;
    return std::get<std::string>(value->data);
}

std::optional<std::int64_t> numberValue(const MessageFields &info, std::string_view key)
{
    const BusValue *value = findValue(info, key);
    if (!value)
        return std::nullopt;
    if (const auto *number = std::get_if<std::int64_t>(&value->data))
        return *number;
    // Unsigned values above INT64_MAX give nullopt, since the cast would make them negative.
    if (const auto *number = std::get_if<std::uint64_t>(&value->data)) {
        if (*number <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(*number);
    }
    return std::nullopt;
}

} // namespace parcelwick::cli
