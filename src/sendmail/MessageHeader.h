#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace parcelwick::sendmail {

// The header section of a message as read from a program: raw bytes, lines ending in LF, CR LF
// or a lone CR, nothing promised about their characters. Fields are read by MailHeader, as the
// server reads them when it removes Bcc.

// One header field, its continuation lines joined to it.
struct HeaderField {
    std::string_view name; // as written
    std::string value;     // what follows the ':', unfolded: the line breaks before continuation
                           // lines removed, their white space kept
};

// The fields at the top of message, up to the blank line that ends them, or up to the first line
// that is neither a field ("Name: value", also "Name : value") nor the continuation of one (it
// starts with a space or a tab), or to the end. A message that starts otherwise has none.
[[nodiscard]] std::vector<HeaderField> headerFields(std::string_view message);

// Whether fields hold one called name; names are compared without regard to ASCII case.
[[nodiscard]] bool hasField(const std::vector<HeaderField> &fields, std::string_view name);

// The addresses of every To:, Cc: and Bcc: field of fields (any case, "Bcc :" too), in order,
// for sendmail's -t; or the first fault, naming its field. Resent-* fields are not read.
struct HeaderRecipients {
    std::vector<std::string> addresses;
    std::string error;
};
[[nodiscard]] HeaderRecipients headerRecipients(const std::vector<HeaderField> &fields);

// Puts "From: NAME <ADDRESS>" ("From: ADDRESS" when name is empty) at the top of message, with
// the line break its first line has. A message with no header fields gets a blank line after it
// too, unless it starts with one, so that what was there stays the body. name: as
// displayName() takes it.
void addFromField(std::string &message, std::string_view name, std::string_view address);

} // namespace parcelwick::sendmail
