#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace parcelwick::protocol {

// The header section of a complete message, as parcelwick-sendmail and the server both read it:
// the door takes -t's recipients from it and the server removes the hidden ones before sending,
// so the two must agree on every line, or a Bcc one of them misses is shown to every recipient.
// Input is untrusted raw bytes; a line ends with CR LF, LF or a lone CR.
namespace MailHeader {

// The name of the field a line starts with: printable ASCII other than ':' up to the ':', or,
// as RFC 5322's obsolete syntax allows, up to blanks (space, tab) and then the ':'. Empty when
// the line starts no field (a continuation line, body text, an mbox "From " line).
inline std::string_view fieldName(std::string_view line)
{
    std::size_t n = 0;
    while (n < line.size() && line[n] > ' ' && line[n] < 0x7F && line[n] != ':')
        ++n;
    std::size_t colon = n;
    while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t'))
        ++colon;
    return n > 0 && colon < line.size() && line[colon] == ':' ? line.substr(0, n) : std::string_view();
}

// Field names compare without regard to ASCII case.
inline bool sameName(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

struct Field {
    std::string_view name;      // as written, without the blanks of the obsolete form
    std::string_view text;      // the whole field: its line and continuation lines, with their breaks
    std::size_t valueStart = 0; // where the value starts in text, after the ':'

    // The value with the line breaks of its continuation lines removed (their blanks kept).
    std::string unfoldedValue() const
    {
        std::string value;
        value.reserve(text.size() - valueStart);
        for (const char c : text.substr(valueStart)) {
            if (c != '\r' && c != '\n')
                value += c;
        }
        return value;
    }
};

struct Header {
    std::vector<Field> fields; // views into the message read
    std::size_t bodyStart = 0; // after the blank line that ends the header, or at the first line
                               // that is no field; 0 for a message without a header
};

// The fields at the top of message, up to the blank line that ends them, or up to the first line
// that is neither a field nor the continuation of one (it starts with a space or a tab).
inline Header readHeader(std::string_view message)
{
    Header header;
    std::size_t at = 0;
    while (at < message.size()) {
        std::size_t end = message.find_first_of("\r\n", at);
        if (end == std::string_view::npos)
            end = message.size();
        std::size_t next = end < message.size() ? end + 1 : end;
        if (end < message.size() && message[end] == '\r' && next < message.size() && message[next] == '\n')
            ++next;
        const std::string_view line = message.substr(at, end - at);
        if (line.empty()) {
            at = next;
            break;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            if (header.fields.empty())
                break;
            Field &last = header.fields.back();
            last.text = std::string_view(last.text.data(), last.text.size() + (next - at));
        } else if (const std::string_view name = fieldName(line); !name.empty()) {
            header.fields.push_back({name, message.substr(at, next - at), line.find(':', name.size()) + 1});
        } else {
            break;
        }
        at = next;
    }
    header.bodyStart = at;
    return header;
}

// The fields that name recipients as the door reads them with -t (To, Cc, Bcc) and those that
// must never reach a recipient (Bcc, Resent-Bcc). Resent-To and Resent-Cc are not told apart:
// -t does not read them, and they go out like any other field.
enum class AddressField { None, To, Cc, Bcc, ResentBcc };

// What the field called name is, whatever its ASCII case; name as fieldName() gives it, so the
// obsolete "Bcc :" is a Bcc too.
inline AddressField addressField(std::string_view name)
{
    if (sameName(name, "To"))
        return AddressField::To;
    if (sameName(name, "Cc"))
        return AddressField::Cc;
    if (sameName(name, "Bcc"))
        return AddressField::Bcc;
    if (sameName(name, "Resent-Bcc"))
        return AddressField::ResentBcc;
    return AddressField::None;
}

// Whether a field names recipients the others must not see: it is removed from the message sent.
inline bool isHidden(AddressField field)
{
    return field == AddressField::Bcc || field == AddressField::ResentBcc;
}

} // namespace MailHeader

} // namespace parcelwick::protocol
