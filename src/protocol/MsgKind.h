#pragma once

#include <cstdint>

namespace parcelwick::protocol {

// Message kinds, as the typ field of the queue stores them and the queue interface reports them.
// RawEmail: a complete message a program handed over, sent as given with its own envelope.
enum class MsgKind : std::int32_t { Email = 0, Sms = 1, EmailWithAttachments = 2, RawEmail = 3 };

constexpr bool isEmail(MsgKind kind)
{
    return kind == MsgKind::Email || kind == MsgKind::EmailWithAttachments || kind == MsgKind::RawEmail;
}

} // namespace parcelwick::protocol
