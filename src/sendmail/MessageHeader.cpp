/*
 * Gathers envelope recipients from a message's header and can put a From: line in front of the
 * message. headerFields supplies the list that hasField and headerRecipients search, while
 * addFromField works on the raw message and reads the header again itself. It does not look for a
 * From: field already there; hasField can tell that beforehand. Field names are views, so the text
 * behind them must outlive the list.
 */
#include "sendmail/MessageHeader.h"

#include "protocol/MailHeader.h"
#include "sendmail/Addresses.h"

#include <cstddef>

using namespace parcelwick::protocol;

namespace parcelwick::sendmail {

std::vector<HeaderField> headerFields(std::string_view message)
{
    std::vector<HeaderField> fields;
    for (const MailHeader::Field &field : MailHeader::readHeader(message).fields)
        fields.push_back({field.name, field.unfoldedValue()});
    return fields;
}

bool hasField(const std::vector<HeaderField> &fields, std::string_view name)
{
    for (const HeaderField &field : fields) {
        if (MailHeader::sameName(field.name, name))
            return true;
    }
    return false;
}

HeaderRecipients headerRecipients(const std::vector<HeaderField> &fields)
{
    HeaderRecipients recipients;
    for (const HeaderField &field : fields) {
        switch (MailHeader::addressField(field.name)) {
        case MailHeader::AddressField::To:
        case MailHeader::AddressField::Cc:
        case MailHeader::AddressField::Bcc:
            break;
        case MailHeader::AddressField::ResentBcc: // not read, as no Resent-* field is; the server removes it
        case MailHeader::AddressField::None:
            continue;
        }
        // One bad field voids the whole result: addresses gathered from earlier fields are cleared
        // before returning.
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
    // The test firstBreak > 0 keeps the index in range when the message starts with LF. A message
    // without LF gets a plain LF.
    const std::string_view lineEnd =
        firstBreak != std::string::npos && firstBreak > 0 && message[firstBreak - 1] == '\r' ? "\r\n" : "\n";
    std::string field = "From: ";
    if (name.empty())
        field += address;
    else
        field += displayName(name, lineEnd) + " <" + std::string(address) + ">";
    field += lineEnd;
    // No header, and no blank line to part the message from the one added: what was there is body.
    if (MailHeader::readHeader(message).bodyStart == 0)
        field += lineEnd;
    // Inserted last, because readHeader above has to judge the message as it was: "Hi\n" becomes
    // "From: a@b\n\nHi\n".
    message.insert(0, field);
}

} // namespace parcelwick::sendmail
