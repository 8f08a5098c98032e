#pragma once

#include <QString>

#include <functional>

class QDBusConnection;
class QDBusMessage;
class TMessageProvider;

namespace parcelwick::automation {

// QueueMailWithFiles (s account, s recipients, s subject, s html_body, a(sh) attachments) -> x:
// an e-mail whose files the caller hands over open. Each descriptor is copied into the data
// folder (queue::AttachmentCopies) before the row is stored, so what is attached is what the
// caller could read, whoever the service runs as. The answer waits for the row's flush;
// announced(id) follows a stored row. Any error is the answer (Parcelwick.Error.Failed, or
// NoSuchUser for a local recipient the aliases do not know), and then no copy is left behind.
// message must have the method's signature.
void queueMailWithFiles(TMessageProvider &provider, const QDBusMessage &message, const QDBusConnection &connection,
                        const std::function<void(qint64 id)> &announced);

// Why a call that names attachments by path may not be made: one of them, once its links and
// ".." are resolved, lies in the data folder (whose settings hold the passwords), /proc or /sys.
// Empty when none does, and for every other call. PutExtMail's list is checked as the queue
// would store it (cut to its field's size).
[[nodiscard]] QString attachmentPathRefusal(const QDBusMessage &message, const QString &dataFolder);

} // namespace parcelwick::automation
