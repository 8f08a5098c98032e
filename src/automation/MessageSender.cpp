/*
 * Receives the automation object's D-Bus messages in handleMessage and decides who answers: the
 * queue interface, the Put methods here, or the bus library when false is returned. Before any
 * work it finds out whose call it is and runs the refusals: on the machine's instance
 * callerRefusal, accountRefusal and limitRefusal, in that order, then on either instance the check
 * of attachment paths. The Caller built here carries the user ID, the restriction and perhaps a
 * replaced sender on to the queue interface. Messages stored by the Put methods are announced
 * through that interface too, so clients hear of them by the same signal.
 */
#include "automation/MessageSender.h"

#include "automation/AttachmentAccess.h"
#include "automation/CallArguments.h"
#include "automation/Caller.h"
#include "automation/FileAttachments.h"
#include "automation/Identifiers.h"
#include "automation/LiveObjects.h"
#include "automation/ReadingLimit.h"
#include "channels/ChannelError.h"
#include "config/MailConfig.h"
#include "config/SmtpAccounts.h"
#include "protocol/FieldLimits.h"
#include "queue/MessageProvider.h"
#include "queue/AttachmentCopies.h"
#include "queue/QueueError.h"
#include "queue/SenderChannels.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <iterator>

#include <unistd.h>

using namespace parcelwick::automation;
using namespace parcelwick::config;
using parcelwick::channels::printable;
using namespace parcelwick::queue;
using namespace parcelwick::core;
using namespace parcelwick::protocol;

using namespace Qt::StringLiterals;

namespace {
struct Method {
    QLatin1StringView name;
    QLatin1StringView signature;
    MsgKind kind;
};
// The arguments are all strings, and the error text for a wrong signature relies on it: it gives
// the signature's length as the number of arguments, 3 for PutMail.
constexpr Method Methods[] = {
    {QLatin1StringView("PutSMS"), QLatin1StringView("ss"), MsgKind::Sms},
    {QLatin1StringView("PutMail"), QLatin1StringView("sss"), MsgKind::Email},
    {QLatin1StringView("PutExtMail"), QLatin1StringView("ssss"), MsgKind::EmailWithAttachments},
};
} // namespace

TMessageSender::TMessageSender(TMessageProvider &provider, LiveObjects &liveObjects, const QDBusConnection &bus,
                               bool machineWide, QObject *parent)
    : QDBusVirtualObject(parent)
    , m_provider(provider)
    , m_liveObjects(liveObjects)
    , m_queue(provider, liveObjects, bus, machineWide)
    , m_machineWide(machineWide)
{
    // Large calls must never leave the connection deaf (see the function).
    parcelwick::automation::keepReadingWhateverArrives(bus);
    // [System] is read with the rest of the settings: at start and at every reload, not per call.
    if (m_machineWide) {
        // The connection is tied to this object and ends with it. A user's own instance reads no
        // rules and keeps m_rules as constructed.
        const auto readRules = [this] { m_rules = SystemRules::read(settingsFilePath(m_provider.dataFolder())); };
        readRules();
        connect(&m_provider, &TMessageProvider::settingsReloaded, this, readRules);
    }
}

QString TMessageSender::introspect(const QString &) const
{
    // Built at the first call and kept, as the embedded documents do not change while the program
    // runs. The two elements are joined because one object serves both interfaces.
    static const QString fragment = Introspection::interfaceElement(Introspection::introspectionXml()) + u"\n"_s +
                                    Introspection::interfaceElement(Introspection::queueIntrospectionXml());
    return fragment;
}

// Returns the text of a refusal, or an empty string to let the call pass; accountRefusal and
// limitRefusal do the same.
QString TMessageSender::callerRefusal(const QDBusMessage &message, const Caller &caller) const
{
    if (!caller.restricted)
        return {};
    // SMS cost money, and attachments are files the service would open with its own rights.
    const QString member = message.member();
    const bool sms = member == u"PutSMS" || member == u"QueueSMS";
    // The signature has not been checked yet, so value() is used, which gives an invalid variant
    // where at() would run past the end. A call with too few arguments passes here and is left to
    // the signature check. The path list is at index 3 in QueueMail and 4 in QueueMailVia; an
    // empty list means no attachment.
    const bool files = member == u"PutExtMail" ||
                       (member == u"QueueMail" && !qdbus_cast<QStringList>(message.arguments().value(3)).isEmpty()) ||
                       (member == u"QueueMailVia" && !qdbus_cast<QStringList>(message.arguments().value(4)).isEmpty());
    if (!sms && !files)
        return {};
    return u"On the machine's Parcelwick only root and the group named by [System] AdminGroup may %1; every user may "
           u"queue e-mail (PutMail, QueueMail, QueueRawMail) and hand files over open (QueueMailWithFiles, "
           u"parcelwick-send --attach)"_s.arg(sms ? u"send SMS"_s : u"attach files by path"_s);
}

namespace {
// The calls that add a row to the queue. accountRefusal and limitRefusal consult this list, so a
// new appending method has to be entered here or neither will look at it.
const QStringList &appendingCalls()
{
    static const QStringList appends = {u"PutMail"_s,  u"PutExtMail"_s,   u"PutSMS"_s,       u"QueueMail"_s,
                                        u"QueueSMS"_s, u"QueueRawMail"_s, u"QueueMailVia"_s, u"QueueMailWithFiles"_s};
    return appends;
}

// What a call's message takes in the queue, about: its texts in UTF-8 and its bytes.
qint64 callBytes(const QDBusMessage &message)
{
    qint64 bytes = 0;
    for (const QVariant &argument : message.arguments()) {
        if (argument.metaType() == QMetaType::fromType<QByteArray>()) {
            bytes += argument.toByteArray().size();
        } else if (argument.metaType() == QMetaType::fromType<QString>()) {
            const QString text = argument.toString();
            // Estimates the UTF-8 length: one byte per UTF-16 unit and one more for each above
            // ASCII. "café" gives 4 + 1 = 5, which is exact; a euro sign gives 2, though UTF-8
            // needs 3.
            bytes += text.size() + std::count_if(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x80; });
        } else if (argument.metaType() == QMetaType::fromType<QStringList>()) {
            for (const QString &text : argument.toStringList())
                bytes += text.size();
        }
    }
    return bytes;
}

qint64 rowBytes(const QueueRow &row)
{
    return row.tresc.size() + row.adresat.size() + row.temat.size() + row.attachments.size() +
           copiedAttachmentBytes(row);
}
} // namespace

// Sums up the caller's rows anew for each appending call, so no running total has to be kept in
// step when messages leave the queue. Root is exempt, the admin group is not. A limit of zero or
// less is off, and with both off the table is not read.
QString TMessageSender::limitRefusal(const QDBusMessage &message, const Caller &caller) const
{
    const int maxQueued = m_rules.maxQueuedPerUser;
    const qint64 maxBytes = m_rules.maxQueuedBytesPerUser;
    if (!m_machineWide || caller.uid == 0 || (maxQueued <= 0 && maxBytes <= 0) ||
        !appendingCalls().contains(message.member()))
        return {};
    qint64 queued = 0;
    qint64 bytes = 0;
    for (const QueueRow &row : m_provider.msgTable().rows()) {
        if (row.owner == caller.uid) {
            ++queued;
            bytes += rowBytes(row);
        }
    }
    // The new message is not in the count yet: with a limit of 100, 99 queued let it in and 100
    // refuse it.
    if (maxQueued > 0 && queued >= maxQueued)
        return u"You have %1 messages queued, the most the machine's Parcelwick keeps for one user ([System] "
               u"MaxQueuedPerUser); nothing was stored"_s.arg(queued);
    const qint64 adding = callBytes(message);
    // Here the new message counts too, and reaching the limit exactly is allowed: with a limit of
    // 1000 and 900 in use, 100 more pass and 101 do not.
    if (maxBytes > 0 && bytes + adding > maxBytes)
        return u"Your queued messages take %1 bytes and this one %2 more, past the %3 the machine's Parcelwick keeps "
               u"for one user ([System] MaxQueuedBytesPerUser); nothing was stored"_s.arg(bytes)
            .arg(adding)
            .arg(maxBytes);
    return {};
}

// Checks that a restricted caller may use an SMTP account for this mail. caller is not const
// because a raw mail's sender that is not the user's to claim may be replaced: senderInPlace is
// set here and MessageQueueInterface::queue uses it instead of the argument.
QString TMessageSender::accountRefusal(const QDBusMessage &message, Caller &caller) const
{
    const QString member = message.member();
    // SMS are outside this check, which is about SMTP accounts; callerRefusal has already refused
    // them to a restricted caller.
    if (!caller.restricted || !appendingCalls().contains(member) || member == u"PutSMS" || member == u"QueueSMS")
        return {};
    const SmtpAccounts accounts = SmtpAccounts::read(settingsFilePath(m_provider.dataFolder()));
    const LocalUser user = LocalUser::lookup(caller.uid);
    const AccountFilter open = [&](const SmtpAccountEntry &account) {
        return accountOpenTo(account, user, m_rules.adminGroup);
    };
    const QVariantList args = message.arguments();
    // QueueMailWithFiles may leave its account empty; it is then treated like the mails that name
    // none, by the choice from the sender below. A named account settles the matter without that
    // choice.
    const bool naming = member == u"QueueMailVia" || (member == u"QueueMailWithFiles" && !args.value(0).toString().isEmpty());
    if (naming) {
        // A name the settings do not hold is refused as such by the call itself.
        const SmtpAccountEntry *named = accounts.entry(args.value(0).toString().trimmed());
        if (named && !open(*named))
            return u"You may not use the SMTP account \"%1\" of the machine's Parcelwick: its Users= does not name "
                   u"you; nothing was stored"_s.arg(accountLabel(named->name));
        return {};
    }
    // Stays empty for the mail calls other than QueueRawMail, which pass no envelope sender.
    QString sender;
    if (member == u"QueueRawMail") {
        sender = args.value(1).toString();
        if (!senderClaimable(sender, user, accounts, m_rules.adminGroup)) {
            if (m_rules.strictSenders)
                return u"You may not send as \"%1\" on the machine's Parcelwick: only as yourself (%2) or an address "
                       u"of an SMTP account open to you ([System] StrictSenders); nothing was stored"_s.arg(
                           printable(sender.left(320)), user.name.isEmpty() ? u"no name"_s : user.name);
            // As a local sender: the account's address goes on the wire, and a failure notice
            // comes back to the user, not to whoever they named.
            caller.senderInPlace = user.name;
            // The choice of account below depends on the sender, so it must see the one that will
            // be used, not the one claimed.
            sender = user.name;
        }
    }
    // The result serves as a yes or no: one open account for this sender is enough, and which one
    // was found is not passed on.
    if (!accounts.forSender(SenderChannels::choosingSender(sender), open))
        return u"No SMTP account of the machine's Parcelwick is open to you (Users= of [SMTP] and [SMTP:name]); "
               u"nothing was stored"_s;
    return {};
}

// Returning true tells QtDBus that the message is dealt with, be it by an error or by a reply
// still to come; false leaves it to the library. The refusals run before the signature is
// verified, so they must cope with missing arguments.
bool TMessageSender::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    // A call without an interface counts as ours if its method is in either interface's table.
    // Others, such as Introspect, skip the identity lookup and the refusals.
    const bool ours =
        MessageQueueInterface::handles(message) || message.interface() == Automation::InterfaceName ||
        (message.interface().isEmpty() && std::any_of(std::begin(Methods), std::end(Methods),
                                                      [&](const Method &m) { return message.member() == m.name; }));
    // On the machine's instance every message keeps whose it is: the caller's user ID, as the bus
    // daemon knows it. A caller it cannot name is refused.
    Caller caller;
    if (ours && m_machineWide) {
        // This waits for the daemon's answer before the call goes on.
        const QDBusReply<uint> uid = connection.interface()->serviceUid(message.service());
        if (!uid.isValid()) {
            connection.send(message.createErrorReply(Automation::BusErrorAccessDenied,
                                                     u"The bus daemon could not tell which user is calling"_s));
            return true;
        }
        caller.uid = uid.value();
        // Set before the refusals, since callerRefusal and accountRefusal let an unrestricted
        // caller pass at once.
        caller.restricted = !isAdministrator(caller.uid, m_rules.adminGroup);
        if (const QString refusal = callerRefusal(message, caller); !refusal.isEmpty()) {
            connection.send(message.createErrorReply(Automation::BusErrorAccessDenied, refusal));
            return true;
        }
        if (const QString refusal = accountRefusal(message, caller); !refusal.isEmpty()) {
            connection.send(message.createErrorReply(Automation::ErrorAccessDenied, refusal));
            return true;
        }
        // Comes after the other two, so a call they refuse costs no walk through the queue's
        // table.
        if (const QString refusal = limitRefusal(message, caller); !refusal.isEmpty()) {
            connection.send(message.createErrorReply(Automation::BusErrorLimitsExceeded, refusal));
            return true;
        }
    } else if (ours) {
        // The user's own instance: every message is its user's, as a Received: field says.
        caller.uid = ::getuid();
    }
    // On either instance, no path leads the service to read its own folder, /proc or /sys.
    if (const QString refusal = ours ? attachmentPathRefusal(message, m_provider.dataFolder()) : QString();
        !refusal.isEmpty()) {
        connection.send(message.createErrorReply(Automation::BusErrorAccessDenied, refusal));
        return true;
    }
    // The append calls take no owner argument, so the provider is told beforehand. The guard puts
    // the owner back to 0 however this function is left, so the user ID does not linger for
    // appends made outside this call.
    m_provider.setAppendOwner(caller.uid);
    const auto ownerReset = qScopeGuard([this] { m_provider.setAppendOwner(0); });
    if (MessageQueueInterface::handles(message)) {
        m_queue.handle(message, connection, caller);
        return true;
    }
    // A foreign interface is left to the library.
    if (!message.interface().isEmpty() && message.interface() != Automation::InterfaceName)
        return false;
    const Method *method = nullptr;
    for (const Method &m : Methods) {
        if (message.member() == m.name)
            method = &m;
    }
    if (!method) {
        // Our interface, or no interface named: the bus's own interfaces (Peer, Introspectable,
        // Properties) are the library's to answer.
        static const QStringList busMethods = {u"Ping"_s, u"GetMachineId"_s, u"Introspect"_s,
                                               u"Get"_s,  u"Set"_s,          u"GetAll"_s};
        // The exception holds for calls that name no interface; with our own interface named, even
        // Ping or Get is an unknown method.
        if (message.interface().isEmpty() && busMethods.contains(message.member()))
            return false;
        connection.send(message.createErrorReply(
            Automation::BusErrorUnknownMethod,
            u"No method \"%1\" in the interface %2"_s.arg(message.member(), Automation::InterfaceName)));
        return true;
    }
    if (message.signature() != method->signature) {
        connection.send(message.createErrorReply(
            Automation::BusErrorInvalidArgs,
            u"%1 takes %2 string arguments"_s.arg(method->name).arg(method->signature.size())));
        return true;
    }

    // Done once the call is known to be well formed and before the append, so on the machine's
    // instance the caller can hear its own message announced.
    m_liveObjects.noteCaller(message.service(), caller);

    const QVariantList args = message.arguments();
    const auto arg = [&args](int i) { return args.at(i).toString(); };
    qint64 id = 0;
    try {
        // Stands inside the try and ahead of the appends, so a recipient field that is refused by
        // an exception leaves no row.
        CallArguments::checkRecipientField(arg(0), method->kind == MsgKind::Sms);
        // AppendMsg takes the text before the recipient, the calls name the recipient first:
        // PutMail's arguments 0, 1, 2 go in as 2, 0, 1, and PutSMS's 0, 1 as 1, 0.
        switch (method->kind) {
        case MsgKind::Sms:
            id = m_provider.AppendMsg(MsgKind::Sms, 0, arg(1), arg(0), QString(), QString());
            break;
        case MsgKind::Email:
            id = m_provider.AppendMsg(MsgKind::Email, 0, arg(2), m_provider.localMail().resolveField(arg(0)), arg(1),
                                      QString());
            break;
        // A list that is too long is not refused for its length, as QueueMail's is; a path lost to
        // the cut is not checked either.
        case MsgKind::EmailWithAttachments:
            // The files as the queue will name them: the list cut to its field's size.
            checkAttachmentsReadable(attachmentPaths(utf8Prefix(arg(3), AttachmentsSize)), caller.uid);
            id = m_provider.AppendMsg(MsgKind::EmailWithAttachments, 0, arg(2),
                                      m_provider.localMail().resolveField(arg(0)), arg(1), arg(3));
            break;
        case MsgKind::RawEmail:
            break; // no call of this interface queues one
        }
    } catch (const NoSuchLocalRecipient &e) {
        connection.send(message.createErrorReply(Automation::ErrorNoSuchUser, errorText(e)));
        return true;
    } catch (const std::exception &e) {
        connection.send(message.createErrorReply(Automation::ErrorFailed, errorText(e)));
        return true;
    }

    // The reply waits for the flush that makes the row durable; calls arriving together share it.
    m_provider.whenStored([self = QPointer(this), connection, message, id, owner = caller.uid](const QString &error) {
        // Unlike the queue interface's calls, these answer without the ID; a client can learn it
        // from the MessageQueued signal.
        if (message.isReplyRequired()) {
            QDBusConnection(connection)
                .send(error.isEmpty() ? message.createReply()
                                      : message.createErrorReply(Automation::ErrorFailed, error));
        }
        // The row is stored whether or not this object still exists; without it just the signal is
        // left out.
        if (error.isEmpty() && self)
            self->m_queue.announceQueued(id, owner);
    });
    // True although the reply may still be to come: with false the library would treat the call as
    // unhandled and answer it itself.
    return true;
}
