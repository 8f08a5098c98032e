#pragma once

#include <QString>
#include <QStringList>

namespace parcelwick::mime {

// Mailboxes of this machine, as programs that hand their mail to sendmail name them: a bare name
// ("root"), or a name at one of the machine's own names. None of them exists beyond the machine.

// The names this machine answers to as a mail domain, lower-case: "localhost",
// "localhost.localdomain", the host name and its first label. Read once.
[[nodiscard]] const QStringList &localDomains();

// The host name as the kernel has it, lower-case; "localhost" when it has none.
[[nodiscard]] QString localHostName();

// Whether address (without angle brackets) is a mailbox of this machine. An empty address, the
// null sender, is not.
[[nodiscard]] bool isLocalAddress(const QString &address);

// The local part of address: what stands before its last "@", or all of it.
[[nodiscard]] QString localPart(const QString &address);

// address as the machine's mailbox that it is, for naming it where it is no longer the sender:
// a bare name gains "@" and the host name ("root" -> "root@vm").
[[nodiscard]] QString qualifiedLocalAddress(const QString &address);

} // namespace parcelwick::mime
