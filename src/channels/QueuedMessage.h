#pragma once

#include "protocol/MsgKind.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace parcelwick::channels {

// One queued message as a channel delivers it: made from the queue row once, when its send
// starts, so the queue may change while the channel waits for its peer. All text is untrusted.
struct QueuedMessage {
    protocol::MsgKind kind = protocol::MsgKind::Email;
    qint64 id = 0;
    qint32 failureCount = 0; // the row's status: how many attempts failed so far
    QString body;            // HTML for an e-mail, the text of an SMS
    QString recipients;      // the recipients' addresses, or the phone number
    QString subject;
    QStringList attachments; // full paths
    // Folders that none of the attachments may lie in, once resolved (the data folder, /proc,
    // /sys): set for paths a caller named, empty for the copies the queue made itself.
    QStringList closedFolders;
    QString account;     // the SMTP account its caller named; empty: the one its sender chooses
    quint32 owner = 0;   // the Unix user who queued it
    qint64 queuedAt = 0; // when, ms since the epoch (UTC); 0: not known
    // RawEmail: the message as handed over, and its envelope (an empty sender: the configured one).
    QByteArray raw;
    QString envelopeSender;
    QStringList envelopeRecipients;
    // Recipients an earlier attempt delivered to or had refused for good: not asked again. Whether
    // any of them has the message: the message is then delivered once no recipient is left.
    QStringList doneRecipients;
    bool partlyDelivered = false;
};

} // namespace parcelwick::channels
