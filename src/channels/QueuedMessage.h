#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Message kinds, as the typ field of the queue stores them.
// RawEmail: a complete message a program handed over, sent as given with its own envelope.
enum class MsgKind : qint32 { Email = 0, Sms = 1, EmailWithAttachments = 2, RawEmail = 3 };

inline bool isEmail(MsgKind kind)
{
    return kind == MsgKind::Email || kind == MsgKind::EmailWithAttachments || kind == MsgKind::RawEmail;
}

// One queued message as a channel delivers it: made from the queue row once, when its send
// starts, so the queue may change while the channel waits for its peer. All text is untrusted.
struct QueuedMessage {
    MsgKind kind = MsgKind::Email;
    qint64 id = 0;
    qint32 status = 0;       // the failure counter
    QString tresc;           // the body: HTML for an e-mail, the text of an SMS
    QString adresat;         // the recipients, or the phone number
    QString temat;           // the subject
    QStringList attachments; // full paths
    // RawEmail: the message as handed over, and its envelope (an empty sender: the configured one).
    QByteArray raw;
    QString envelopeSender;
    QStringList envelopeRecipients;
};
