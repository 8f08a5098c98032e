/*
 * Builds the clients' one-line messages and spells out control characters and broken UTF-8 as
 * visible text. usageErrorLines() relies on diagnosticLine(), which flattens line breaks and then
 * calls terminalSafe(), which in turn uses hexEscape() for codes without a short form.
 */
#include "clienttext/TerminalText.h"

#include "clienttext/Utf8.h"

#include "ParcelwickVersion.h"

#include <cstddef>

namespace parcelwick::clienttext {

std::string hexEscape(std::string_view prefix, unsigned value, int digits)
{
    static constexpr char Hex[] = "0123456789abcdef";
    std::string text(prefix);
    // Highest digit first: for 0x1b and two digits, shift is 4 and then 0, adding '1' and 'b'.
    // Bits beyond the given digits are dropped.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        text += Hex[(value >> shift) & 0xF];
    return text;
}

std::string terminalSafe(std::string_view text)
{
    std::string safe;
    safe.reserve(text.size());
    while (!text.empty()) {
        const Utf8Step step = firstCharacter(text);
        const std::string_view character = text.substr(0, step.length);
        text.remove_prefix(step.length);
        if (!step.valid) {
            // Escaped byte by byte, as there is no code point to show: a lone 0xFF becomes the
            // four characters \xff.
            for (const char byte : character)
                safe += hexEscape("\\x", static_cast<unsigned char>(byte), 2);
            continue;
        }
        const char32_t code = codePoint(character);
        if (code == '\n')
            safe += "\\n";
        else if (code == '\r')
            safe += "\\r";
        else if (code == '\t')
            safe += "\\t";
        else if (code < 0x20 || code == 0x7F)
            safe += hexEscape("\\x", code, 2);
        else if (code >= 0x80 && code <= 0x9F) // C1: some terminals take U+009B as the start of a sequence
            safe += hexEscape("\\u", code, 4);
        else
            safe += character;
    }
    return safe;
}

std::string diagnosticLine(std::string_view program, std::string_view text)
{
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Skips to the LF of a CR LF pair, so "a\r\nb" gets one space, not two. This has to happen
        // before terminalSafe(), which would show the breaks as \r and \n.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        line += text[i] == '\r' || text[i] == '\n' ? ' ' : text[i];
    }
    return std::string(program) + ": " + terminalSafe(line) + '\n';
}

std::string versionLine(std::string_view program)
{
    return std::string(program) + ' ' + PARCELWICK_VERSION_FULL + '\n';
}

std::string usageErrorLines(std::string_view program, std::string_view error)
{
    return diagnosticLine(program, error) + "Try '" + std::string(program) + " --help'.\n";
}

} // namespace parcelwick::clienttext
