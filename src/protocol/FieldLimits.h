#pragma once

namespace parcelwick::protocol {

// Byte limits of the three short text fields of a queued message, counted in their UTF-8 form:
// the queue cuts to them, never inside a character. The server's calls refuse a longer recipient
// field instead, since a cut address is another address; parcelwick-send refuses longer fields
// before calling.
constexpr int AdresatSize = 128;
constexpr int TematSize = 512;
constexpr int AttachmentsSize = 1024;

// Files handed over open (QueueMailWithFiles) are copied by the server, and the attachments field
// of their message holds, in place of paths, one byte 0xFF, the copies' token of this many
// bytes, then for each file a NUL, its size in decimal, a NUL and the name the mail shows.
// parcelwick-send counts it so before calling; the server refuses a field over AttachmentsSize.
constexpr int CopiesTokenBytes = 24;
// The most open files one call hands over: what the system bus passes in one message
// (dbus-daemon's max_message_unix_fds).
constexpr int MaxHandedFiles = 16;

} // namespace parcelwick::protocol
