#include "queue/LocalMail.h"

#include "aliases/AliasFile.h"
#include "aliases/AliasResolver.h"
#include "aliases/AliasTable.h"
#include "channels/ChannelError.h"
#include "config/SendmailSettings.h"
#include "mime/AddressList.h"
#include "mime/LocalAddress.h"
#include "protocol/FieldLimits.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>

using namespace parcelwick::mime;

namespace parcelwick::queue {

using namespace Qt::StringLiterals;

namespace {
const QString SystemAliases = u"/etc/aliases"_s;

// The entries of the file at path added to table; a missing file adds nothing.
void addFile(aliases::AliasTable &table, const QString &path)
{
    const aliases::FileText file = aliases::readFileText(QFile::encodeName(path).toStdString());
    if (file.outcome == aliases::FileText::Outcome::Missing)
        return;
    if (file.outcome != aliases::FileText::Outcome::Read)
        throw std::runtime_error(
            u"The aliases file %1 cannot be read: %2"_s.arg(path, QString::fromLocal8Bit(file.reason().c_str()))
                .toStdString());
    table.add(file.text);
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

// The local recipients of one message, through one resolver: a list that several of them lead to
// is expanded once, and an address is given once.
class LocalNames {
public:
    explicit LocalNames(const aliases::AliasTable &table)
        : m_resolver(table, [](std::string_view address) {
            return isLocalAddress(QString::fromUtf8(address.data(), qsizetype(address.size())));
        })
    {
    }

    // The addresses recipient (a local one) comes to that no recipient before it gave; one that
    // comes to nothing is noted for finish(). Throws NoSuchLocalRecipient past the most addresses
    // one message may get through the aliases.
    QStringList expand(const QString &recipient)
    {
        const QString name = localPart(recipient);
        if (m_names.contains(name.toCaseFolded()))
            return {};
        m_names.insert(name.toCaseFolded());
        const aliases::Resolution resolution = m_resolver.resolve(name.toStdString());
        if (resolution.tooMany)
            throw NoSuchLocalRecipient(
                u"Too many recipients: the aliases give more than %1 addresses for %2"_s.arg(aliases::MaxAddresses)
                    .arg(recipient));
        for (const std::string &warning : resolution.warnings)
            m_warnings.append(QString::fromStdString(warning));
        if (resolution.unresolved()) {
            // Each recipient that comes to nothing, after the reason: "a, b (reason)" for each reason.
            const QString reason = QString::fromStdString(aliases::unresolvedReason(resolution));
            auto group = m_reasons.constFind(reason);
            if (group == m_reasons.cend()) {
                group = m_reasons.insert(reason, m_unknown.size());
                m_unknown.append({reason, {}});
            }
            m_unknown[*group].second.append(recipient);
        }
        QStringList addresses;
        addresses.reserve(qsizetype(resolution.addresses.size()));
        for (const std::string &address : resolution.addresses)
            addresses.append(QString::fromStdString(address));
        return addresses;
    }

    // Throws NoSuchLocalRecipient naming the recipients that came to nothing; else writes the
    // warnings to the server's log and returns them.
    QStringList finish() const
    {
        if (!m_unknown.isEmpty()) {
            QStringList groups;
            for (const auto &[reason, names] : m_unknown)
                groups.append(u"%1 (%2)"_s.arg(names.join(u", "_s), reason));
            throw NoSuchLocalRecipient(u"No such local recipient: "_s + groups.join(u"; "_s));
        }
        for (const QString &warning : m_warnings)
            qWarning().noquote() << "Parcelwick: aliases:" << warning;
        return m_warnings;
    }

private:
    aliases::Resolver m_resolver;
    QSet<QString> m_names; // case-folded local parts already expanded
    QStringList m_warnings;
    QList<std::pair<QString, QStringList>> m_unknown;
    QHash<QString, qsizetype> m_reasons; // reason -> its place in m_unknown
};

// Adds addresses to a list once each, whatever their letter case.
class AddressSet {
public:
    // Whether address is new.
    bool insert(const QString &address)
    {
        const qsizetype before = m_seen.size();
        m_seen.insert(address.toCaseFolded());
        return m_seen.size() > before;
    }

private:
    QSet<QString> m_seen;
};

// recipients with each local one replaced by what table gives for it; throws as resolve() does.
LocalMail::Resolved resolveThrough(const aliases::AliasTable &table, const QStringList &recipients)
{
    LocalMail::Resolved result;
    LocalNames names(table);
    AddressSet seen;
    for (const QString &recipient : recipients) {
        const QStringList addresses = isLocalAddress(recipient) ? names.expand(recipient) : QStringList{recipient};
        for (const QString &address : addresses) {
            if (seen.insert(address))
                result.addresses.append(address);
        }
    }
    result.warnings = names.finish();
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
    LocalNames names(table);
    QStringList parts;
    AddressSet seen;
    for (const MailAddress &mailbox : mailboxes) {
        const QStringList addresses =
            isLocalAddress(mailbox.address) ? names.expand(mailbox.address) : QStringList{mailbox.address};
        for (const QString &address : addresses) {
            if (seen.insert(address))
                parts.append(address == mailbox.address ? mailboxText(mailbox) : address);
        }
    }
    names.finish();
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
