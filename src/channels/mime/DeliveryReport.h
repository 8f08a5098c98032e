#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace parcelwick::mime {

// A failure notice (RFC 3464): what the sender of a message is told when it cannot reach some
// or all of its recipients.

struct UndeliveredRecipient {
    QString address;
    QString reason; // the server's answer, or why the message stopped
};

struct UndeliveredMessage {
    qint64 id = 0;
    QByteArray message; // as handed over; its header is quoted in the notice
    QString sender;     // its envelope sender, to whom the notice goes
    QDateTime queuedAt; // invalid: not known
    QList<UndeliveredRecipient> recipients;
    QString summary;      // one line: why delivery stopped
    bool expired = false; // queued too long, rather than refused
};

// The notice as a complete message: Subject, To (the sender), Auto-Submitted, and a
// multipart/report of a text for people, the message/delivery-status fields (Reporting-MTA this
// host, one block per recipient with its Status and the server's Diagnostic-Code where the
// reason holds one), and the original header as text/rfc822-headers (hidden recipients left
// out). CRLF line ends; Date, Message-ID and From are the sender's to add.
[[nodiscard]] QByteArray deliveryReport(const UndeliveredMessage &undelivered);

} // namespace parcelwick::mime
