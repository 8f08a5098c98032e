#pragma once

#include "mime/MailAddress.h"

#include <QList>
#include <QString>

namespace parcelwick::mime {

// Mailboxes come back as MailAddress: the display name (empty when there is none) and the
// address without angle brackets.
namespace AddressList {

// Reads the recipient list of a queue row (untrusted): entries separated by "," or ";", each a
// bare address or a display name and the address in angle brackets. Quoted strings and backslash
// escapes are honoured, comments in parentheses (nested) dropped, "name:" opens a group whose
// name is dropped, empty entries dropped. Returns the mailboxes in order.
// Throws ChannelError (Permanent) for an entry that is no address (an unclosed quote, comment or
// bracket, a bare entry with blanks, two addresses in one entry) and for any CR, LF or NUL in an
// entry, which would let the text add SMTP commands or header lines.
[[nodiscard]] QList<MailAddress> parse(const QString &text);

// The sender: SenderName + "<" + SenderEmail + ">" read as one mailbox, so a "," or ";" in the
// name stays in it. With an empty name the display name is empty; with an empty SenderEmail the
// address is empty (MAIL FROM:<>). Throws ChannelError as parse() does.
[[nodiscard]] MailAddress parseSender(const QString &senderName, const QString &senderEmail);

} // namespace AddressList

} // namespace parcelwick::mime
