#pragma once

#include "channels/QueuedMessage.h"
#include "mime/MimeMessage.h"

// A queued message of the test's own, as the send cycle hands one to a channel.
inline parcelwick::channels::QueuedMessage MailRow(const QString &adresat, const QString &temat, const QString &tresc,
                                                   const QString &attachments = {})
{
    parcelwick::channels::QueuedMessage message;
    message.kind = attachments.isEmpty() ? parcelwick::protocol::MsgKind::Email
                                         : parcelwick::protocol::MsgKind::EmailWithAttachments;
    message.recipients = adresat;
    message.subject = temat;
    message.body = tresc;
    message.attachments = parcelwick::mime::MimeMessage::splitAttachmentField(attachments);
    return message;
}
