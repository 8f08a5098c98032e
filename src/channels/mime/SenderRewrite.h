#pragma once

#include "mime/MailAddress.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace parcelwick::mime {

// How the sender of a message that a program handed over becomes the account's: providers take
// mail only from the address of the account it is sent through, and a mailbox of this machine
// ("root", "root@vm") means nothing beyond it.
struct SenderRewrite {
    // Which From: fields name the account instead: none, those naming a mailbox of this machine,
    // or all.
    enum class From { Never, Local, Always };
    From from = From::Never;
    bool localEnvelope = false;       // a local (or empty) envelope sender becomes the account's
    bool envelopeFromAccount = false; // every envelope sender becomes the account's
};

// The envelope sender to send with: given as the row keeps it ("" for the configured one,
// "<>" for the null sender of a notice), or account (the configured sender's address) as
// rewrite asks.
[[nodiscard]] QString envelopeSender(const QString &given, const QString &account, const SenderRewrite &rewrite);

// The From: field (folded, without its final CRLF) for the value of one (raw bytes, unfolded), or
// nothing to keep it: with the account's address, the display name kept and the original address
// in a comment: "root (Cron Daemon)" becomes "From: Cron Daemon (root@vm) <me@example.com>". A
// field that holds no single mailbox, or already the account's address, is kept.
[[nodiscard]] std::optional<QByteArray> rewrittenFrom(const QByteArray &value, const MailAddress &account,
                                                      SenderRewrite::From mode);

} // namespace parcelwick::mime
