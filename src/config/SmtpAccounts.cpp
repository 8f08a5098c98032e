/*
 * Lists the SMTP accounts of the settings file and picks the one a sender's mail goes through.
 * read() puts the default account first, under an empty name, then adds the named sections, and
 * only then resolves the fallback names against that list. Lookups go through entry(), which
 * ignores case and takes both an empty name and the default's own name for the default account.
 */
#include "config/SmtpAccounts.h"

#include "config/IniFile.h"
#include "config/SettingsKeys.h"

#include <QRegularExpression>

#include <algorithm>

namespace parcelwick::config {

using namespace Qt::StringLiterals;

// The default account's name is refused because it already stands for the unnamed section. The
// test for codes below 128 is needed since isLetterOrNumber() also accepts letters of other
// scripts.
bool isAccountName(QStringView name)
{
    if (name.isEmpty() || name.size() > 64 || name.compare(DefaultAccountName, Qt::CaseInsensitive) == 0)
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c.unicode() < 128 && c.isLetterOrNumber()) || c == u'.' || c == u'_' || c == u'-';
    });
}

QString smtpSection(QStringView account)
{
    if (account.isEmpty() || account.compare(DefaultAccountName, Qt::CaseInsensitive) == 0)
        return keys::smtp::Section.toString();
    return keys::smtp::NamedSectionPrefix + account;
}

bool senderMatches(QStringView pattern, QStringView address)
{
    if (pattern.startsWith(u"*@")) {
        const QStringView domain = pattern.sliced(1); // "@domain"
        return address.size() > domain.size() && address.endsWith(domain, Qt::CaseInsensitive);
    }
    return !pattern.isEmpty() && pattern.compare(address, Qt::CaseInsensitive) == 0;
}

QStringList splitListSetting(const QString &value)
{
    static const QRegularExpression separators(u"[,\\s]+"_s);
    return value.split(separators, Qt::SkipEmptyParts);
}

SmtpAccounts SmtpAccounts::read(const QString &settingsPath)
{
    return read(IniFile(settingsPath));
}

SmtpAccounts SmtpAccounts::read(const IniFile &ini)
{
    SmtpAccounts accounts;
    // Keeps a missing Users key (nullopt) apart from one that is present but empty (an empty
    // list).
    const auto users = [&ini](const QString &section) -> std::optional<QStringList> {
        const std::optional<QString> value = ini.value(section, keys::smtp::Users);
        return value ? std::optional(splitListSetting(*value)) : std::nullopt;
    };
    const QString defaultSection = keys::smtp::Section.toString();
    accounts.m_accounts.append(
        {{}, ini.readString(defaultSection, keys::smtp::PersonalEmail, {}), {}, false, users(defaultSection)});
    for (const QString &section : ini.sectionNames()) {
        if (!section.startsWith(keys::smtp::NamedSectionPrefix, Qt::CaseInsensitive))
            continue;
        const QString name = section.mid(keys::smtp::NamedSectionPrefix.size()).trimmed();
        // Of two sections whose names differ only in case, the first one counts; sections with an
        // invalid name are passed over.
        if (!isAccountName(name) || accounts.find(name))
            continue;
        accounts.m_accounts.append({name, ini.readString(section, keys::smtp::PersonalEmail, {}),
                                    splitListSetting(ini.readString(section, keys::smtp::Senders, {})),
                                    ini.readBool(section, keys::smtp::RewriteSender, false), users(section)});
    }
    for (const QString &name :
         splitListSetting(ini.readString(keys::mailconf::Section, keys::mailconf::FallbackAccounts, {}))) {
        // find() returns the name as its section spells it, so "Work, work" adds one fallback. The
        // default account is added as an empty name.
        const std::optional<QString> known = accounts.find(name);
        if (!known)
            accounts.m_unknownFallbacks.append(name);
        else if (!accounts.m_fallbacks.contains(*known))
            accounts.m_fallbacks.append(*known);
    }
    return accounts;
}

QStringList SmtpAccounts::names() const
{
    QStringList names;
    for (const SmtpAccountEntry &account : m_accounts) {
        if (!account.name.isEmpty())
            names.append(account.name);
    }
    return names;
}

// The pointer leads into m_accounts and lasts only as long as that list stays unchanged.
const SmtpAccountEntry *SmtpAccounts::entry(QStringView name) const
{
    const bool wantDefault = name.isEmpty() || name.compare(DefaultAccountName, Qt::CaseInsensitive) == 0;
    for (const SmtpAccountEntry &account : m_accounts) {
        if (wantDefault ? account.name.isEmpty() : account.name.compare(name, Qt::CaseInsensitive) == 0)
            return &account;
    }
    return nullptr;
}

// An empty string means the default account was found; nullopt means there is no such account.
std::optional<QString> SmtpAccounts::find(QStringView name) const
{
    const SmtpAccountEntry *account = entry(name);
    return account ? std::optional<QString>(account->name) : std::nullopt;
}

QString SmtpAccounts::forSender(const QString &sender) const
{
    return forSender(sender, nullptr).value_or(QString());
}

std::optional<QString> SmtpAccounts::forSender(const QString &sender, const AccountFilter &open) const
{
    const auto passes = [&open](const SmtpAccountEntry &account) { return !open || open(account); };
    if (!sender.isEmpty()) {
        for (const SmtpAccountEntry &account : m_accounts) {
            if (!account.address.isEmpty() && account.address.compare(sender, Qt::CaseInsensitive) == 0 &&
                passes(account))
                return account.name;
        }
        for (const SmtpAccountEntry &account : m_accounts) {
            for (const QString &pattern : account.senders) {
                if (senderMatches(pattern, sender) && passes(account))
                    return account.name;
            }
        }
    }
    // The default account comes first in the list.
    for (const SmtpAccountEntry &account : m_accounts) {
        // Reached by an empty or unmatched sender: the first account that passes the filter, which
        // need not be the default one, takes the mail. If none passes, the result is nullopt.
        if (passes(account))
            return account.name;
    }
    return std::nullopt;
}

} // namespace parcelwick::config
