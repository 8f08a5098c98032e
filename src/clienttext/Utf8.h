#pragma once

#include <cstddef>
#include <string_view>

namespace parcelwick::clienttext {

// Whether bytes are well-formed UTF-8: no overlong form, no surrogate, nothing above U+10FFFF,
// no sequence cut short at the end. Untrusted input is fine; a NUL byte is valid UTF-8.
[[nodiscard]] bool isValidUtf8(std::string_view bytes);

// The bytes at the start of text (not empty) that make one character: valid tells whether they
// are a well-formed one; if not, length covers the maximal ill-formed part (at least one byte),
// the unit that stands for one U+FFFD when the text is repaired.
struct Utf8Step {
    std::size_t length = 0;
    bool valid = false;
};
[[nodiscard]] Utf8Step firstCharacter(std::string_view text);

// The code point of a well-formed character, as firstCharacter() measured it.
[[nodiscard]] char32_t codePoint(std::string_view character);

// Whether valid UTF-8 text is empty once Unicode white space is trimmed from both ends (the
// characters QString::trimmed() removed, so the server and this client agree on "blank").
[[nodiscard]] bool isBlank(std::string_view utf8);

} // namespace parcelwick::clienttext
