/*
 * Answers the D-Bus calls of the queue interface and sends its signals. A call goes through
 * handles and handle, which checks name and signature and notes the caller; the appending calls
 * then go on to queue or queueMailWithFiles, while the rest are answered on the spot. A message
 * appended by queue is answered once whenStored reports on its row, and announceQueued follows if
 * that went well. Later news comes from the provider's signals, connected in the constructor. Both
 * kinds of news end in sendSignal, which picks the receivers by the message's owner.
 */
#include "automation/MessageQueue.h"

#include "automation/AttachmentAccess.h"
#include "automation/CallArguments.h"
#include "automation/FileAttachments.h"
#include "automation/Identifiers.h"
#include "automation/LiveObjects.h"
#include "automation/QueueEntry.h"
#include "channels/ChannelError.h"
#include "config/ConfigTypes.h"
#include "config/SmtpAccounts.h"
#include "core/Error.h"
#include "protocol/FieldLimits.h"
#include "queue/MessageProvider.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QPointer>

#include <optional>

using namespace parcelwick::channels;
using namespace parcelwick::config;
using namespace parcelwick::core;
using namespace parcelwick::protocol;
using namespace parcelwick::queue;

namespace parcelwick::automation {

using namespace Qt::StringLiterals;

namespace {
struct Method {
    QLatin1StringView name;
    QLatin1StringView signature;
};
// The signatures are compared as whole strings, so QueueSMS with three strings instead of two is
// refused. handle and queue index the arguments without a check of their own, relying on this
// table: a change to a signature here must go together with the indexes used there.
constexpr Method Methods[] = {
    {QLatin1StringView("QueueMail"), QLatin1StringView("sssas")},
    {QLatin1StringView("QueueMailVia"), QLatin1StringView("ssssas")},
    {QLatin1StringView("QueueSMS"), QLatin1StringView("ss")},
    {QLatin1StringView("QueueRawMail"), QLatin1StringView("aysas")},
    {QLatin1StringView("QueueMailWithFiles"), QLatin1StringView("ssssa(sh)")},
    {QLatin1StringView("GetMessage"), QLatin1StringView("x")},
    {QLatin1StringView("ListQueue"), QLatin1StringView("")},
    {QLatin1StringView("Release"), QLatin1StringView("x")},
    {QLatin1StringView("Delete"), QLatin1StringView("x")},
    {QLatin1StringView("Flush"), QLatin1StringView("")},
};

// Returns a pointer into the constant table, valid for the whole run, or null for a name it does
// not hold. The comparison is case-sensitive.
const Method *methodNamed(const QString &name)
{
    for (const Method &m : Methods) {
        if (name == m.name)
            return &m;
    }
    return nullptr;
}

QString stateName(MessageInfo::State state)
{
    switch (state) {
    case MessageInfo::State::Queued:
        return u"queued"_s;
    case MessageInfo::State::Sending:
        return u"sending"_s;
    case MessageInfo::State::Held:
        return u"held"_s;
    case MessageInfo::State::Delivered:
        return u"delivered"_s;
    case MessageInfo::State::Deleted:
        return u"deleted"_s;
    case MessageInfo::State::Unknown:
        break;
    }
    // Reached by Unknown and by a value outside the enum alike.
    return u"unknown"_s;
}

QString kindName(qint32 typ)
{
    // Three kinds of row are plain "email" to a client. A number that matches none of the cases
    // leaves the switch and becomes "unknown" instead of an error.
    switch (static_cast<MsgKind>(typ)) {
    case MsgKind::Email:
    case MsgKind::EmailWithAttachments:
    case MsgKind::RawEmail:
        return u"email"_s;
    case MsgKind::Sms:
        return u"sms"_s;
    }
    return u"unknown"_s;
}

// A text from a peer (a server's reply in an error) as a bus string: D-Bus carries no NUL in a
// string, and QtDBus would end the text at the first one.
QString busText(const QString &text)
{
    return text.contains(QChar(0)) ? printable(text) : text;
}

// Builds GetMessage's answer. State, kind, recipient, subject and attempts are there for a known
// message even when empty; the other keys depend on the message, so a client has to test for them.
QVariantMap infoMap(const MessageInfo &info)
{
    QVariantMap map;
    map.insert(u"state"_s, stateName(info.state));
    if (info.state == MessageInfo::State::Unknown)
        return map;
    map.insert(u"kind"_s, kindName(info.typ));
    map.insert(u"recipient"_s, info.recipient);
    map.insert(u"subject"_s, info.subject);
    map.insert(u"attempts"_s, info.attempts);
    if (!info.lastError.isEmpty())
        map.insert(u"last_error"_s, busText(info.lastError));
    if (!info.account.isEmpty())
        map.insert(u"account"_s, info.account);
    if (info.state == MessageInfo::State::Held)
        map.insert(u"hold_reason"_s, busText(info.holdReason));
    if (!info.noChannel.isEmpty())
        map.insert(u"no_channel"_s, info.noChannel);
    // Times go out in UTC as ISO 8601 text; an invalid time leaves its key out.
    const auto time = [&map](const QString &key, const QDateTime &when) {
        if (when.isValid())
            map.insert(key, when.toUTC().toString(Qt::ISODate));
    };
    // A negative size leaves the key out, while 0 is still reported.
    if (info.size >= 0)
        map.insert(u"size"_s, info.size);
    // The optional tells an absent sender from an empty one: an empty sender that is set still
    // appears in the map.
    if (info.sender)
        map.insert(u"sender"_s, *info.sender);
    if (!info.envelopeRecipients.isEmpty())
        map.insert(u"recipients"_s, info.envelopeRecipients);
    time(u"queued_at"_s, info.queuedAt);
    time(u"last_attempt_at"_s, info.lastAttemptAt);
    time(u"finished_at"_s, info.finishedAt);
    // A message that went to some of its recipients: who has it, who was refused, who waits.
    if (!info.deliveredTo.isEmpty())
        map.insert(u"delivered_to"_s, info.deliveredTo);
    if (!info.refused.isEmpty()) {
        // Each reason passes through busText on its own, and the pairs travel as a list of
        // RecipientRefusal, a type the constructor registers with QtDBus.
        QList<RecipientRefusal> refused;
        for (const auto &[recipient, reason] : info.refused)
            refused.append({recipient, busText(reason)});
        map.insert(u"refused"_s, QVariant::fromValue(refused));
    }
    if (!info.waitingFor.isEmpty())
        map.insert(u"waiting_for"_s, info.waitingFor);
    // Copied into a list of qlonglong, which QtDBus can put on the bus as 64-bit integers (ax)
    // without a registration here.
    if (!info.logIds.isEmpty())
        map.insert(u"log_ids"_s, QVariant::fromValue(QList<qlonglong>(info.logIds.begin(), info.logIds.end())));
    return map;
}
} // namespace

MessageQueueInterface::MessageQueueInterface(TMessageProvider &provider, LiveObjects &liveObjects,
                                             const QDBusConnection &bus, bool machineWide, QObject *parent)
    : QObject(parent)
    , m_provider(provider)
    , m_liveObjects(liveObjects)
    , m_bus(bus)
    , m_machineWide(machineWide)
{
    // QtDBus cannot marshal custom types before they are registered, so this comes ahead of any
    // call: QueueEntry is for ListQueue's answer, RecipientRefusal for the refused list of
    // GetMessage. The lists need registering besides their elements.
    qDBusRegisterMetaType<QueueEntry>();
    qDBusRegisterMetaType<QList<QueueEntry>>();
    qDBusRegisterMetaType<RecipientRefusal>();
    qDBusRegisterMetaType<QList<RecipientRefusal>>();
    // A failed or held message is still queued; a delivered or deleted one has left the queue,
    // and its owner comes with the news.
    connect(&m_provider, &TMessageProvider::attemptFailed, this, [this](qint64 id, int attempts, const QString &error) {
        sendSignal("AttemptFailed", ownerOf(id), {id, attempts, busText(error)});
    });
    connect(&m_provider, &TMessageProvider::messageDelivered, this,
            [this](qint64 id, quint32 owner) { sendSignal("MessageDelivered", owner, {id}); });
    connect(&m_provider, &TMessageProvider::messageDeleted, this,
            [this](qint64 id, quint32 owner) { sendSignal("MessageDeleted", owner, {id}); });
    connect(&m_provider, &TMessageProvider::messageHeld, this, [this](qint64 id, const QString &reason) {
        sendSignal("MessageHeld", ownerOf(id), {id, reason});
    });
}

bool MessageQueueInterface::handles(const QDBusMessage &message)
{
    // A call that names this interface is accepted even when its method does not exist, so that
    // handle can answer with the unknown-method error. Without an interface, which D-Bus allows,
    // the method's name decides.
    if (message.interface() == Automation::QueueInterfaceName)
        return true;
    return message.interface().isEmpty() && methodNamed(message.member()) != nullptr;
}

// The checks come before the work: unknown name, then signature, then the note of the caller, then
// a branch by name. A branch either sees to the answer itself and returns, or fills reply, which
// is sent at the end.
void MessageQueueInterface::handle(const QDBusMessage &message, const QDBusConnection &connection, const Caller &caller)
{
    const Method *method = methodNamed(message.member());
    if (!method) {
        connection.send(message.createErrorReply(
            Automation::BusErrorUnknownMethod,
            u"No method \"%1\" in the interface %2"_s.arg(message.member(), Automation::QueueInterfaceName)));
        return;
    }
    // Past this point the number and types of the arguments are known, so at(0) below exists for
    // Release, Delete and GetMessage.
    if (message.signature() != method->signature) {
        connection.send(message.createErrorReply(Automation::BusErrorInvalidArgs,
                                                 u"%1 takes arguments of the D-Bus signature \"%2\", not \"%3\""_s.arg(
                                                     method->name, method->signature, message.signature())));
        return;
    }
    // Noted before the message is queued, so on the machine's instance the caller is already in
    // the table when MessageQueued looks for listeners. A call refused above for its name or
    // signature does not add its sender.
    m_liveObjects.noteCaller(message.service(), caller);

    // queueMailWithFiles sends the answer itself and calls back after the flush, when this object
    // could be gone: hence the guarded pointer, and the owner copied out of caller, which is a
    // reference.
    if (method->name == QLatin1StringView("QueueMailWithFiles")) {
        queueMailWithFiles(m_provider, message, connection, [self = QPointer(this), owner = quint32(caller.uid)](qint64 id) {
            if (self)
                self->announceQueued(id, owner);
        });
        return;
    }
    // queue turns its own exceptions into error replies and answers after the flush, so it stays
    // outside the try below.
    if (method->name == QLatin1StringView("QueueMail") || method->name == QLatin1StringView("QueueSMS") ||
        method->name == QLatin1StringView("QueueRawMail") || method->name == QLatin1StringView("QueueMailVia")) {
        queue(message, connection, caller);
        return;
    }
    try {
        QDBusMessage reply;
        // Another user's message is refused as such; an ID never given stays "unknown". Looked up
        // only where callers are kept apart, and once: GetMessage answers with the same info.
        std::optional<MessageInfo> info;
        if (method->name == QLatin1StringView("Flush")) {
            // Flush is narrowed, not refused, for a restricted caller: the filter lets through the
            // rows it may touch. The count goes out as uint because QtDBus takes the reply's
            // signature from the variant's type (u, where an int would give i).
            const int taken =
                m_provider.flushQueue([&caller](const QueueRow &row) { return caller.mayTouch(row.owner); });
            if (message.isReplyRequired())
                connection.send(message.createReply(QVariant(uint(taken))));
            return;
        }
        // ListQueue is left out because it has no argument to read at index 0; it filters its rows
        // further down. For an unrestricted caller info stays empty and GetMessage looks the
        // message up itself.
        if (method->name != QLatin1StringView("ListQueue") && caller.restricted) {
            const qint64 id = message.arguments().at(0).toLongLong();
            info = m_provider.messageInfo(id);
            if (info->state != MessageInfo::State::Unknown && !caller.mayTouch(info->owner)) {
                connection.send(message.createErrorReply(Automation::BusErrorAccessDenied,
                                                         u"Message %1 was queued by another user"_s.arg(id)));
                return;
            }
        }
        if (method->name == QLatin1StringView("Release") || method->name == QLatin1StringView("Delete")) {
            const qint64 id = message.arguments().at(0).toLongLong();
            const bool release = method->name == QLatin1StringView("Release");
            // Any outcome but Done becomes an error reply with the words of refusalText, so an
            // empty reply means the change was made.
            const QueueChange change = release ? m_provider.releaseMessage(id) : m_provider.deleteMessage(id);
            if (change != QueueChange::Done) {
                connection.send(message.createErrorReply(Automation::ErrorFailed, refusalText(change, id)));
                return;
            }
            reply = message.createReply();
        } else if (method->name == QLatin1StringView("GetMessage")) {
            const qint64 id = message.arguments().at(0).toLongLong();
            reply = message.createReply(QVariant(infoMap(info ? *info : m_provider.messageInfo(id))));
        } else {
            QList<QueueEntry> entries;
            // Rows the caller may not touch are left out without an error; with nothing to show
            // the answer is an empty array.
            for (const QueueRow &row : m_provider.msgTable().rows())
                if (caller.mayTouch(row.owner))
                    entries.append(QueueEntry{row.id, row.typ, QString::fromUtf8(row.adresat),
                                              QString::fromUtf8(row.temat), row.status});
            reply = message.createReply(QVariant::fromValue(entries));
        }
        if (message.isReplyRequired())
            connection.send(reply);
    } catch (const std::exception &e) {
        connection.send(message.createErrorReply(Automation::ErrorFailed, errorText(e)));
    }
}

// Validates one of the four calls handed over by handle, appends the row and leaves the answer to
// whenStored. A bad argument throws before anything is appended, and the handlers below turn it
// into the error reply.
void MessageQueueInterface::queue(const QDBusMessage &message, const QDBusConnection &connection,
                                  const Caller &caller)
{
    QVariantList args = message.arguments();
    QString account;
    // takeFirst shifts the other arguments down by one, so both mail calls share the last branch
    // below: the path list at index 4 of QueueMailVia becomes index 3, as in QueueMail. For the
    // other calls account stays empty.
    if (message.member() == u"QueueMailVia") {
        // QueueMail's arguments after the account's name; a name the settings do not hold is
        // refused now, not found out at the first attempt.
        const QString name = args.takeFirst().toString();
        const std::optional<QString> known =
            SmtpAccounts::read(settingsFilePath(m_provider.dataFolder())).find(name.trimmed());
        if (!known) {
            // The name comes from the caller, so the error quotes at most 64 characters of it,
            // passed through printable.
            connection.send(message.createErrorReply(
                Automation::ErrorFailed,
                u"There is no SMTP account named \"%1\": the settings name \"default\" ([SMTP]) and each "
                u"[SMTP:name]"_s.arg(printable(name.left(64)))));
            return;
        }
        account = *known;
    }
    const auto arg = [&args](int i) { return args.at(i).toString(); };
    qint64 id = 0;
    try {
        if (message.member() == u"QueueSMS") {
            CallArguments::checkRecipientField(arg(0), true);
            id = m_provider.AppendMsg(MsgKind::Sms, 0, arg(1), arg(0), {}, QString());
        } else if (message.member() == u"QueueRawMail") {
            // An empty envelope sender is allowed here, a blank recipient is not.
            // caller.senderInPlace, set by TMessageSender::accountRefusal for an address the user
            // may not claim, takes the place of arg(1) in the append below.
            const QByteArray raw = args.at(0).toByteArray();
            const QStringList recipients = qdbus_cast<QStringList>(args.at(2));
            if (raw.isEmpty())
                throw std::invalid_argument("The message is empty");
            if (recipients.isEmpty())
                throw std::invalid_argument("The message has no recipient");
            for (const QString &recipient : recipients) {
                if (recipient.trimmed().isEmpty())
                    throw std::invalid_argument("A recipient is empty");
                CallArguments::checkEnvelopeAddress(recipient, u"envelope recipient"_s);
            }
            if (!arg(1).isEmpty()) // empty: the configured sender
                CallArguments::checkEnvelopeAddress(arg(1), u"envelope sender"_s);
            // Mail to this machine's mailboxes goes where the aliases send it.
            id = m_provider.appendRawMail(raw, caller.senderInPlace.value_or(arg(1)),
                                          m_provider.localMail().resolve(recipients).addresses);
        } else {
            CallArguments::checkRecipientField(arg(0), false);
            const QStringList paths = qdbus_cast<QStringList>(args.at(3));
            // A cut list would name files nobody meant: it is refused whole instead.
            const qsizetype stored = attachmentField(paths).size();
            // The size compared is that of the field attachmentField builds, not of the paths
            // added up, and a list that takes exactly AttachmentsSize bytes still fits.
            if (stored > AttachmentsSize)
                throw std::length_error(u"The attachment list takes %1 bytes as stored; at most %2 fit"_s.arg(stored)
                                            .arg(AttachmentsSize)
                                            .toStdString());
            // The check is given the caller's user ID and comes before the append, so a refused
            // file leaves no row.
            checkAttachmentsReadable(paths, caller.uid);
            id = m_provider.appendMail(arg(2), m_provider.localMail().resolveField(arg(0)), arg(1), paths, account);
        }
    } catch (const NoSuchLocalRecipient &e) {
        // An unknown local recipient has an error name of its own, so a client can tell it from
        // other failures without reading the text.
        connection.send(message.createErrorReply(Automation::ErrorNoSuchUser, errorText(e)));
        return;
    } catch (const std::exception &e) {
        connection.send(message.createErrorReply(Automation::ErrorFailed, errorText(e)));
        return;
    }
    // The answer, and the announcement, wait for the flush that makes the row durable: a row
    // the disk refused was taken back and is never announced.
    m_provider.whenStored([self = QPointer(this), connection, message, id, owner = quint32(caller.uid)](const QString &error) {
        // This may run after queue has returned, so the lambda holds copies of the connection, the
        // message and the owner. The reply needs nothing of this object and is sent even when it
        // is gone; the announcement depends on self.
        if (message.isReplyRequired()) {
            QDBusConnection(connection)
                .send(error.isEmpty() ? message.createReply(QVariant(id))
                                      : message.createErrorReply(Automation::ErrorFailed, error));
        }
        // Comes after the reply, so the client is sent the ID before the signal that carries it.
        if (error.isEmpty() && self)
            self->announceQueued(id, owner);
    });
}

void MessageQueueInterface::announceQueued(qint64 id, quint32 owner)
{
    sendSignal("MessageQueued", owner, {id});
}

std::optional<quint32> MessageQueueInterface::ownerOf(qint64 id) const
{
    const QueueTable &table = m_provider.msgTable();
    // The queue's table is asked first; messageInfo, which may have to read the log, serves for
    // messages that have left it.
    if (const int index = table.indexOfId(id); index >= 0)
        return table.row(index).owner;
    try {
        const MessageInfo info = m_provider.messageInfo(id);
        // For an unknown message info.owner says nothing, so no owner is returned; on the
        // machine's instance sendSignal then reaches just the listeners that are not restricted.
        if (info.state != MessageInfo::State::Unknown)
            return info.owner;
    } catch (const std::exception &) {
        // The log cannot be read: the owner stays unknown.
    }
    return std::nullopt;
}

// On a user's own instance owner plays no part and one broadcast goes out. On the machine's
// instance, take a message of user 1000 and noted connections of root and the ordinary users 1000
// and 1001: root and 1000 get a copy, 1001 gets none. With no listener nothing is sent.
void MessageQueueInterface::sendSignal(const char *name, std::optional<quint32> owner, const QVariantList &arguments)
{
    if (!m_machineWide) {
        QDBusMessage signal =
            QDBusMessage::createSignal(Automation::ObjectPath, Automation::QueueInterfaceName, QLatin1StringView(name));
        signal.setArguments(arguments);
        m_bus.send(signal);
        return;
    }
    // Every user's connections share the machine's bus: a message's news goes to those who may
    // see it and listen, one copy each, never to the whole bus.
    for (const QString &listener : m_liveObjects.listenersFor(owner)) {
        QDBusMessage signal = QDBusMessage::createTargetedSignal(
            listener, Automation::ObjectPath, Automation::QueueInterfaceName, QLatin1StringView(name));
        signal.setArguments(arguments);
        m_bus.send(signal);
    }
}

} // namespace parcelwick::automation
