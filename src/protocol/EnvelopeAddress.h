#pragma once

#include <string_view>

namespace parcelwick::protocol {

// What may stand in an envelope address (MAIL FROM, RCPT TO) of a message handed over whole:
// it goes onto the SMTP command line between "<" and ">" as it is. The server checks it when
// the message is queued and again when it is sent, by this one rule, so a message it accepted
// never fails for ever over its envelope.
enum class EnvelopeAddressFault {
    None,
    ControlCharacter, // anywhere, also in quotes: CR and LF would end the command line
    Blank,            // outside a quoted local part ("a b"@example.com is an address)
    AngleBracket,     // "<" or ">" outside a quoted local part
};

// address: UTF-8, untrusted. A quoted local part is a quoted string (with backslash escapes) at
// the start that ends at an "@" or at the end of the address.
constexpr EnvelopeAddressFault envelopeAddressFault(std::string_view address)
{
    for (const char c : address) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return EnvelopeAddressFault::ControlCharacter;
    }
    std::size_t quotedEnd = 0; // one past the closing quote of the local part; 0: none
    if (address.starts_with('"')) {
        for (std::size_t i = 1; i < address.size(); ++i) {
            if (address[i] == '\\') {
                ++i;
            } else if (address[i] == '"') {
                if (i + 1 == address.size() || address[i + 1] == '@')
                    quotedEnd = i + 1;
                break;
            }
        }
    }
    for (std::size_t i = quotedEnd; i < address.size(); ++i) {
        if (address[i] == ' ')
            return EnvelopeAddressFault::Blank;
        if (address[i] == '<' || address[i] == '>')
            return EnvelopeAddressFault::AngleBracket;
    }
    return EnvelopeAddressFault::None;
}

} // namespace parcelwick::protocol
