#pragma once

#include "mime/MimeMessage.h"
#include "channels/QueuedMessage.h"

// A queued message of the test's own, as the send cycle hands one to a channel.
inline QueuedMessage MailRow(const QString &adresat, const QString &temat, const QString &tresc,
                             const QString &attachments = {})
{
    QueuedMessage message;
    message.kind = attachments.isEmpty() ? MsgKind::Email : MsgKind::EmailWithAttachments;
    message.recipients = adresat;
    message.subject = temat;
    message.body = tresc;
    message.attachments = MimeMessage::splitAttachmentField(attachments);
    return message;
}
