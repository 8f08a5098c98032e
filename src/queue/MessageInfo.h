#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace parcelwick::queue {

// What is known of one message by its ID: in the queue, being sent, or what became of it.
struct MessageInfo {
    enum class State { Unknown, Queued, Sending, Held, Delivered, Deleted };

    State state = State::Unknown; // Unknown: never issued, or its outcome is no longer kept
    qint64 id = 0;
    qint32 typ = 0;
    QString recipient;
    QString subject;
    qint32 attempts = 0; // the failure counter
    QString lastError;
    QDateTime queuedAt;      // invalid: not known (queued by an older version)
    QDateTime lastAttemptAt; // invalid: never attempted
    QDateTime finishedAt;    // invalid: still queued
    QList<qint64> logIds;    // the log rows of its attempts that the log still holds, oldest first
    QString holdReason;      // Held: why
    QString noChannel;       // still queued: why no channel takes it (noChannelText()); empty: one does
    quint32 owner = 0;       // the Unix user who queued it (the machine's instance); 0: root
    // The SMTP account of its last attempt, or of a queued message the one it goes through
    // first; empty where the settings have one account and the message names none.
    QString account;
    // Of a queued message: its size in bytes (a handed-over message: as handed over; else the body
    // and the attachments' files as they stand now, not encoded) and, when it
    // was handed over whole, its envelope sender ("" the configured one, "<>" none: a notice).
    qint64 size = -1;
    std::optional<QString> sender;
    QStringList envelopeRecipients; // of a message handed over whole: all of them (recipient may be cut)
    // Of a message that went to some of its recipients: who has it, who was refused for good
    // (with the server's reason), and who still waits. Empty otherwise.
    QStringList deliveredTo;
    QList<std::pair<QString, QString>> refused;
    QStringList waitingFor;
};

} // namespace parcelwick::queue
