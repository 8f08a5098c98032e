/*
 * Queues a message whose attachments arrive over D-Bus as open files, and separately finds path
 * attachments that lie in closed folders. queueMailWithFiles settles account and recipients,
 * unpacks the descriptors, has the provider copy the files and then adds the row. The token of the
 * copies is kept so that they can be removed when the row cannot be stored. Success is answered
 * and announced from the whenStored callback, while earlier errors are answered at once.
 * attachmentPathRefusal only returns a text, empty when it has no objection.
 */
#include "automation/FileAttachments.h"

#include "automation/CallArguments.h"
#include "channels/ChannelError.h"
#include "config/ConfigTypes.h"
#include "config/SmtpAccounts.h"
#include "core/BusNames.h"
#include "core/Error.h"
#include "protocol/FieldLimits.h"
#include "queue/AttachmentCopies.h"
#include "queue/MessageProvider.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>

#include <optional>
#include <stdexcept>

using namespace parcelwick::channels;
using namespace parcelwick::config;
using namespace parcelwick::core;
using namespace parcelwick::protocol;
using namespace parcelwick::queue;

namespace parcelwick::automation {

using namespace Qt::StringLiterals;

namespace {
// The name and the open file of one attachment; the descriptor is QtDBus's own copy, closed
// when this goes.
struct Handed {
    QString name;
    QDBusUnixFileDescriptor file;
};

// QDBusArgument is read in sequence, so the begin and end calls must frame the array and each
// (name, descriptor) structure exactly. One invalid descriptor refuses the whole list.
QList<Handed> handedFiles(const QVariant &argument)
{
    QList<Handed> files;
    const QDBusArgument list = qvariant_cast<QDBusArgument>(argument);
    list.beginArray();
    while (!list.atEnd()) {
        Handed handed;
        list.beginStructure();
        list >> handed.name >> handed.file;
        list.endStructure();
        if (!handed.file.isValid())
            throw std::invalid_argument(
                u"The attachment \"%1\" came without a file: the connection does not pass file descriptors"_s
                    .arg(handed.name)
                    .toStdString());
        files.append(std::move(handed));
    }
    list.endArray();
    return files;
}
} // namespace

void queueMailWithFiles(TMessageProvider &provider, const QDBusMessage &message, const QDBusConnection &connection,
                        const std::function<void(qint64)> &announced)
{
    // Five arguments are taken as given, the last being the file list. args.at() needs an index
    // within the list, so the signature must be matched before this call.
    const QVariantList args = message.arguments();
    const auto arg = [&args](int i) { return args.at(i).toString(); };
    // Declared outside the try so that the handler can tell whether files were copied; while
    // empty, there is nothing to remove.
    std::optional<CopiedAttachments> copies;
    qint64 id = 0;
    try {
        // An account is named as QueueMailVia names it; empty: the one the settings choose.
        QString account;
        if (!arg(0).isEmpty()) {
            const std::optional<QString> known =
                SmtpAccounts::read(settingsFilePath(provider.dataFolder())).find(arg(0).trimmed());
            if (!known)
                throw std::invalid_argument(u"There is no SMTP account named \"%1\": the settings name \"default\" "
                                            u"([SMTP]) and each [SMTP:name]"_s.arg(printable(arg(0).left(64)))
                                                .toStdString());
            account = *known;
        }
        // The field is checked as the caller gave it, then resolved, both before the files are
        // stored, so a recipient refused here leaves no copies.
        CallArguments::checkRecipientField(arg(1), false);
        const QString recipients = provider.localMail().resolveField(arg(1));
        const QList<Handed> handed = handedFiles(args.at(4));
        // These entries carry bare descriptor numbers that handed still owns, so handed must live
        // until store() returns.
        QList<HandedFile> files;
        for (const Handed &file : handed)
            files.append({file.name, file.file.fileDescriptor()});
        copies = provider.attachmentCopies().store(files);
        id = provider.appendMailWithCopies(arg(3), recipients, arg(2), *copies, account);
    } catch (const NoSuchLocalRecipient &e) {
        connection.send(message.createErrorReply(Automation::ErrorNoSuchUser, errorText(e)));
        return;
    } catch (const std::exception &e) {
        if (copies)
            provider.attachmentCopies().remove(copies->token);
        connection.send(message.createErrorReply(Automation::ErrorFailed, errorText(e)));
        return;
    }
    // As every queueing call: answered once the row is on disk. A row the disk refused has
    // left the table by then, and its copies go with it.
    provider.whenStored([&provider, connection, message, id, token = copies->token, announced](const QString &error) {
        // This may run after the function has returned, hence the captured copies of connection,
        // message, token and announced. The provider is held by reference and must outlive the
        // callback.
        if (!error.isEmpty())
            provider.attachmentCopies().remove(token);
        if (message.isReplyRequired()) {
            QDBusConnection(connection)
                .send(error.isEmpty() ? message.createReply(QVariant(id))
                                      : message.createErrorReply(Automation::ErrorFailed, error));
        }
        // Comes after the reply, and also for a call that wanted none.
        if (error.isEmpty())
            announced(id);
    });
}

QString attachmentPathRefusal(const QDBusMessage &message, const QString &dataFolder)
{
    const QString member = message.member();
    const QString signature = message.signature();
    const QVariantList args = message.arguments();
    // Member and signature must both match before an index is used: "ssssas" is four strings and a
    // string list, so the paths are at index 4. PutExtMail has them in one text, cut to
    // AttachmentsSize before it is split. Other calls leave the list empty and meet no objection.
    QStringList paths;
    if (member == u"PutExtMail" && signature == u"ssss")
        paths = attachmentPaths(utf8Prefix(args.at(3).toString(), AttachmentsSize));
    else if (member == u"QueueMail" && signature == u"sssas")
        paths = qdbus_cast<QStringList>(args.at(3));
    else if (member == u"QueueMailVia" && signature == u"ssssas")
        paths = qdbus_cast<QStringList>(args.at(4));
    if (paths.isEmpty())
        return {};
    const QStringList closed = closedAttachmentFolders(dataFolder);
    for (const QString &path : paths) {
        if (path.isEmpty())
            continue; // names no file: the attempt fails on it
        // The first path found in a closed folder refuses the whole call, and the text names both.
        if (const QString folder = closedFolderOf(path, closed); !folder.isEmpty())
            return u"The attachment %1 lies in %2: Parcelwick attaches no file from its data folder, /proc or "
                   u"/sys; nothing was stored"_s.arg(printable(path), folder);
    }
    return {};
}

} // namespace parcelwick::automation
