#pragma once

#include "channels/ChannelError.h"

#include <QList>
#include <QString>

#include <exception>

namespace parcelwick::channels {

// What became of one recipient in an attempt. Accepted: the server took the recipient, but the
// message did not reach the end of its transaction; Delivered: it did. A recipient the attempt
// never came to (the server took no more) is RefusedForNow.
struct RecipientOutcome {
    enum class Verdict { Accepted, Delivered, RefusedForNow, RefusedForGood };

    QString recipient;
    Verdict verdict = Verdict::Accepted;
    QString text; // the server's reply, untrusted
};

// An account whose credentials or settings an attempt found refused or unusable, when the
// attempt went by a route of several accounts: that account pauses, not the whole channel.
struct RefusedAccount {
    QString account; // the pause key: "smtp:NAME" or "sms:GATEWAY"
    QString label;   // as the user reads it
    ChannelError::Kind kind = ChannelError::Kind::LoginRefused;
    QString text;
};

// What one delivery attempt came to: the one answer of a channel.
struct AttemptResult {
    // The peer took the message. Also true when an error escaped after that (its log row could
    // not be written): the message went out and must not be sent again.
    bool delivered = false;
    // Of a failure: what it says about trying again.
    ChannelError::Kind failureKind = ChannelError::Kind::Temporary;
    // The text of the attempt's log row, as the channel wrote it (the log cuts what it stores);
    // with an escaped error, that error's text.
    QString text;
    // What became of each recipient the attempt was for, where the channel asks one recipient at
    // a time (SMTP); empty otherwise. With some Delivered and others waiting, delivered is false
    // and the next attempt goes to the waiting ones only.
    QList<RecipientOutcome> recipients;
    // Of a failure: it came before the peer took up the message (ChannelError::relayFault()),
    // so another account may take the message in the same attempt.
    bool relayFault = false;
    // Accounts the attempt found refused, for a route of several (see RefusedAccount).
    QList<RefusedAccount> refusedAccounts;
    // The account the attempt ended with, as the log rows name it; empty when it used the only one.
    QString account;
    // Cut short because the program ends (DeliveryStop), not delivered: no failure of the message,
    // which stays queued as it was.
    bool abandoned = false;
    // An error the channel did not handle: no log row tells of it (a gateway that gave no usable
    // answer), or the attempt's log row could not be written.
    std::exception_ptr escaped;

    // Keeps error as the escaped one, its text as text; what was known before stays.
    void escape(std::exception_ptr error);
    // The Boolean answer of SendMail and SendSMS: delivered, or the escaped error thrown again.
    bool deliveredOrThrow() const;
};

} // namespace parcelwick::channels
