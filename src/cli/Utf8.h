#pragma once

#include <string_view>

// Whether bytes are well-formed UTF-8: no overlong form, no surrogate, nothing above U+10FFFF,
// no sequence cut short at the end. Untrusted input is fine; a NUL byte is valid UTF-8.
[[nodiscard]] bool isValidUtf8(std::string_view bytes);

// Whether valid UTF-8 text is empty once Unicode white space is trimmed from both ends (the
// characters QString::trimmed() removed, so the server and this client agree on "blank").
[[nodiscard]] bool isBlank(std::string_view utf8);
