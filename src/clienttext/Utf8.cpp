#include "clienttext/Utf8.h"

#include <cstddef>

namespace parcelwick::clienttext {

namespace {
bool inRange(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

// Decodes the character at i of valid UTF-8 and moves i past it.
char32_t decodeNext(std::string_view utf8, std::size_t &i)
{
    const auto lead = static_cast<unsigned char>(utf8[i++]);
    if (lead < 0x80)
        return lead;
    const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t code = lead & (0x7F >> length);
    for (int k = 1; k < length; ++k)
        code = (code << 6) | (static_cast<unsigned char>(utf8[i++]) & 0x3F);
    return code;
}

// Unicode White_Space, as QChar::isSpace() tells it.
bool isWhiteSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
} // namespace

Utf8Step firstCharacter(std::string_view text)
{
    // The well-formed sequences of Unicode's table 3-7. Only the second byte's range depends on
    // the lead byte: narrowing it there is what shuts out overlong forms (after E0 and F0),
    // surrogates (after ED) and code points above U+10FFFF (after F4).
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return {1, true};
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (inRange(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (inRange(lead, 0xE0, 0xEF)) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (inRange(lead, 0xF0, 0xF4)) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return {1, false}; // a continuation byte without a lead, C0, C1 or F5..FF
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (k >= text.size() || !inRange(static_cast<unsigned char>(text[k]), low, high))
            return {k, false};
        low = 0x80;
        high = 0xBF;
    }
    return {length, true};
}

char32_t codePoint(std::string_view character)
{
    std::size_t i = 0;
    return decodeNext(character, i);
}

bool isValidUtf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        const Utf8Step step = firstCharacter(bytes);
        if (!step.valid)
            return false;
        bytes.remove_prefix(step.length);
    }
    return true;
}

bool isBlank(std::string_view utf8)
{
    // Blank exactly when every character is white space: trimming then leaves nothing.
    std::size_t i = 0;
    while (i < utf8.size()) {
        if (!isWhiteSpace(decodeNext(utf8, i)))
            return false;
    }
    return true;
}

} // namespace parcelwick::clienttext
