#pragma once

namespace parcelwick::sasl {

// The 2048 words of the six-word form of one-time passwords (RFC 2289).
namespace OtpDictionary {
// The word for an 11-bit index; only the low 11 bits of `index` are used.
const char *word(int index);
} // namespace OtpDictionary

} // namespace parcelwick::sasl
