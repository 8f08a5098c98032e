#pragma once

#include <QString>

namespace parcelwick::config {

// [Sendmail] of parcelwick.ini: how mail that programs hand over as sendmail would take it is
// addressed. Only read: the keys are written by the user, never by Parcelwick.
struct SendmailSettings {
    // Which From: fields get the account's address (the original one stays in a comment):
    // Local, those naming a mailbox of this machine; Always, every one; Never, none.
    enum class FromRewrite { Local, Always, Never };

    QString aliasesFile;                          // Aliases: absolute; the data folder's "aliases" unless set
    FromRewrite rewriteFrom = FromRewrite::Local; // RewriteFrom=local|always|never
    bool envelopeFromAccount = false;             // EnvelopeFrom=account: every envelope sender becomes the account's
    bool notices = true;                          // Notices=0: no failure notice goes to a sender

    // The settings of dataFolder's parcelwick.ini (a relative Aliases path is taken from that
    // folder). An unreadable file or an unknown value keeps the default.
    static SendmailSettings read(const QString &dataFolder);
};

} // namespace parcelwick::config
