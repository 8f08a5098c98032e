#include "queue/LocalMail.h"

#include "aliases/AliasTable.h"
#include "channels/ChannelError.h"
#include "config/SendmailSettings.h"
#include "mime/AddressList.h"
#include "mime/LocalAddress.h"
#include "protocol/FieldLimits.h"

#include <QDebug>
#include <QFile>

#include <algorithm>

using namespace parcelwick::mime;

namespace parcelwick::queue {

using namespace Qt::StringLiterals;

namespace {
constexpr qint64 MaxAliasesBytes = 4 * 1024 * 1024;
const QString SystemAliases = u"/etc/aliases"_s;

// The entries of the file at path added to table; a missing file adds nothing.
void addFile(aliases::AliasTable &table, const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            u"The aliases file %1 cannot be read: %2"_s.arg(path, file.errorString()).toStdString());
    const QByteArray text = file.read(MaxAliasesBytes + 1);
    if (text.size() > MaxAliasesBytes)
        throw std::runtime_error(
            u"The aliases file %1 is larger than %2 MiB"_s.arg(path).arg(MaxAliasesBytes >> 20).toStdString());
    table.add(std::string_view(text.constData(), size_t(text.size())));
}

QString mailboxText(const MailAddress &mailbox)
{
    if (mailbox.name.isEmpty())
        return mailbox.address;
    QString name = mailbox.name;
    name.replace(u'\\', u"\\\\"_s).replace(u'"', u"\\\""_s);
    return u"\"%1\" <%2>"_s.arg(name, mailbox.address);
}
} // namespace

LocalMail::LocalMail(QString dataFolder)
    : m_dataFolder(std::move(dataFolder))
{
}

namespace {
// The aliases files of dataFolder's Parcelwick, read now.
aliases::AliasTable aliasesOf(const QString &dataFolder, bool machineWide)
{
    aliases::AliasTable table;
    addFile(table, config::SendmailSettings::read(dataFolder).aliasesFile);
    if (machineWide)
        addFile(table, SystemAliases);
    return table;
}

// recipients with each local one replaced by what table gives for it; throws as resolve() does.
LocalMail::Resolved resolveThrough(const aliases::AliasTable &table, const QStringList &recipients)
{
    LocalMail::Resolved result;
    const auto add = [&result](const QString &address) {
        if (!result.addresses.contains(address, Qt::CaseInsensitive))
            result.addresses.append(address);
    };
    const aliases::LocalTest local = [](std::string_view address) {
        return isLocalAddress(QString::fromUtf8(address.data(), qsizetype(address.size())));
    };
    // Each recipient that comes to nothing, after the reason: "a, b (reason)" for each reason.
    QList<std::pair<QString, QStringList>> unknown;
    for (const QString &recipient : recipients) {
        if (!isLocalAddress(recipient)) {
            add(recipient);
            continue;
        }
        const aliases::Resolution resolution = aliases::resolve(table, localPart(recipient).toStdString(), local);
        for (const std::string &address : resolution.addresses)
            add(QString::fromStdString(address));
        for (const std::string &warning : resolution.warnings)
            result.warnings.append(QString::fromStdString(warning));
        if (!resolution.unresolved())
            continue;
        const QString reason = QString::fromStdString(aliases::unresolvedReason(resolution));
        const auto same = std::find_if(unknown.begin(), unknown.end(),
                                       [&reason](const auto &group) { return group.first == reason; });
        if (same == unknown.end())
            unknown.append({reason, {recipient}});
        else
            same->second.append(recipient);
    }
    if (!unknown.isEmpty()) {
        QStringList groups;
        for (const auto &[reason, names] : std::as_const(unknown))
            groups.append(u"%1 (%2)"_s.arg(names.join(u", "_s), reason));
        throw NoSuchLocalRecipient(u"No such local recipient: "_s + groups.join(u"; "_s));
    }
    for (const QString &warning : result.warnings)
        qWarning().noquote() << "Parcelwick: aliases:" << warning;
    return result;
}
} // namespace

LocalMail::Resolved LocalMail::resolve(const QStringList &recipients) const
{
    if (std::none_of(recipients.begin(), recipients.end(), isLocalAddress)) {
        Resolved result;
        result.addresses = recipients; // as given: nothing to resolve
        return result;
    }
    return resolveThrough(aliasesOf(m_dataFolder, m_machineWide), recipients);
}

QString LocalMail::resolveField(const QString &field) const
{
    QList<MailAddress> mailboxes;
    try {
        mailboxes = AddressList::parse(field);
    } catch (const channels::ChannelError &) {
        return field;
    }
    if (std::none_of(mailboxes.begin(), mailboxes.end(),
                     [](const MailAddress &m) { return isLocalAddress(m.address); }))
        return field;
    // Read once for the whole field.
    const aliases::AliasTable table = aliasesOf(m_dataFolder, m_machineWide);
    QStringList parts;
    QStringList seen;
    for (const MailAddress &mailbox : mailboxes) {
        const QStringList addresses = isLocalAddress(mailbox.address)
                                          ? resolveThrough(table, {mailbox.address}).addresses
                                          : QStringList{mailbox.address};
        for (const QString &address : addresses) {
            if (seen.contains(address, Qt::CaseInsensitive))
                continue;
            seen.append(address);
            parts.append(address == mailbox.address ? mailboxText(mailbox) : address);
        }
    }
    const QString resolved = parts.join(u", "_s);
    if (resolved.toUtf8().size() > protocol::AdresatSize)
        throw std::length_error(
            u"The recipients that the aliases give for \"%1\" take %2 bytes; at most %3 fit"_s.arg(field)
                .arg(resolved.toUtf8().size())
                .arg(protocol::AdresatSize)
                .toStdString());
    return resolved;
}

} // namespace parcelwick::queue
