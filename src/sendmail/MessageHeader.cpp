#include "sendmail/MessageHeader.h"

#include "sendmail/Addresses.h"

#include <cstddef>

namespace {
// The line of text at begin without its line break, and where the next starts.
struct Line {
    std::string_view text;
    std::size_t next = 0;
};

Line lineAt(std::string_view text, std::size_t begin)
{
    std::size_t end = text.find('\n', begin);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos)
        end = text.size();
    if (end > begin && text[end - 1] == '\r')
        --end;
    return {text.substr(begin, end - begin), next};
}

// The length of the field name a field line starts with, before the ':' (white space before
// the ':' is the obsolete form); 0 when the line is no field.
std::size_t fieldNameLength(std::string_view line)
{
    std::size_t n = 0;
    while (n < line.size() && line[n] > ' ' && line[n] < 0x7F && line[n] != ':')
        ++n;
    std::size_t colon = n;
    while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t'))
        ++colon;
    return n > 0 && colon < line.size() && line[colon] == ':' ? n : 0;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}
} // namespace

std::vector<HeaderField> headerFields(std::string_view message)
{
    std::vector<HeaderField> fields;
    std::size_t at = 0;
    while (at < message.size()) {
        const Line line = lineAt(message, at);
        if (line.text.empty())
            break;
        if (line.text[0] == ' ' || line.text[0] == '\t') {
            if (fields.empty())
                break;
            fields.back().value += line.text;
        } else if (const std::size_t name = fieldNameLength(line.text); name > 0) {
            const std::size_t colon = line.text.find(':', name);
            fields.push_back({line.text.substr(0, name), std::string(line.text.substr(colon + 1))});
        } else {
            break;
        }
        at = line.next;
    }
    return fields;
}

bool hasField(const std::vector<HeaderField> &fields, std::string_view name)
{
    for (const HeaderField &field : fields) {
        if (sameName(field.name, name))
            return true;
    }
    return false;
}

HeaderRecipients headerRecipients(const std::vector<HeaderField> &fields)
{
    HeaderRecipients recipients;
    for (const HeaderField &field : fields) {
        if (!sameName(field.name, "To") && !sameName(field.name, "Cc") && !sameName(field.name, "Bcc"))
            continue;
        AddressList list = parseAddressList(field.value);
        if (!list.error.empty()) {
            recipients.error = "the " + std::string(field.name) + ": field: " + list.error;
            recipients.addresses.clear();
            return recipients;
        }
        for (std::string &address : list.addresses)
            recipients.addresses.push_back(std::move(address));
    }
    return recipients;
}

void addFromField(std::string &message, std::string_view name, std::string_view address)
{
    const std::size_t firstBreak = message.find('\n');
    const std::string_view lineEnd =
        firstBreak != std::string::npos && firstBreak > 0 && message[firstBreak - 1] == '\r' ? "\r\n" : "\n";
    std::string field = "From: ";
    if (name.empty())
        field += address;
    else
        field += displayName(name, lineEnd) + " <" + std::string(address) + ">";
    field += lineEnd;
    if (headerFields(message).empty() && !lineAt(message, 0).text.empty())
        field += lineEnd;
    message.insert(0, field);
}
