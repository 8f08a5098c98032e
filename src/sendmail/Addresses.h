#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace parcelwick::sendmail {

// Address lists as mail header fields and sendmail's command line write them (RFC 5322 3.4,
// with its obsolete forms): "Ann <ann@example.org>, \"Doe, J.\" <j@example.org> (work)",
// "team: a@example.org, b@example.org;", "undisclosed-recipients:;". What the envelope wants
// of each is the bare address (local@domain): display names, comments, groups' names and
// source routes are dropped, and so is the white space between the parts of an address.

// The bare addresses of a list, in order; or, when it cannot be read, error says why in one line
// (nothing is taken from a list that has a fault anywhere). Empty members ("a@b,,c@d") and "<>"
// give nothing. A ';' outside a group parts addresses as ',' does, as some programs write it.
// An address without '@' ("root") is kept: the server decides what a local name means. Every
// address returned is valid UTF-8 without control characters.
struct AddressList {
    std::vector<std::string> addresses;
    std::string error;
};
[[nodiscard]] AddressList parseAddressList(std::string_view text);

// The one address of text, for an envelope sender: "a@b", "<a@b>" or "Name <a@b>". "<>" (the
// null sender) gives an empty address; more than one address or none at all is an error.
struct SingleAddress {
    std::string address;
    std::string error;
};
[[nodiscard]] SingleAddress parseSingleAddress(std::string_view text);

// name as the display name of a mailbox in a header field: as it is when it is a phrase of
// plain words, a quoted string when it holds other printable ASCII, and RFC 2047 encoded words
// (UTF-8, base64) when it holds more than ASCII; encoded words after the first go on folded
// lines, each starting with lineEnd and a space. name must be valid UTF-8 without control
// characters, and not empty.
[[nodiscard]] std::string displayName(std::string_view name, std::string_view lineEnd);

} // namespace parcelwick::sendmail
