#pragma once

namespace parcelwick::protocol {

// Byte limits of the three short text fields of a queued message, counted in their UTF-8 form:
// the queue cuts to them, never inside a character. The server's calls refuse a longer recipient
// field instead, since a cut address is another address; parcelwick-send refuses longer fields
// before calling.
constexpr int AdresatSize = 128;
constexpr int TematSize = 512;
constexpr int AttachmentsSize = 1024;

} // namespace parcelwick::protocol
