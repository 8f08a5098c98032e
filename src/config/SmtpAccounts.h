#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace parcelwick::config {

class IniFile;

// The SMTP accounts of a settings file: [SMTP], the default account, and the named ones,
// sections [SMTP:name]. A name is 1 to 64 letters, digits, ".", "_" or "-", compared without
// regard to case; "default" names [SMTP].

inline constexpr QStringView DefaultAccountName = u"default";

// Whether name may name an account section ("default" may not: it is [SMTP]'s).
[[nodiscard]] bool isAccountName(QStringView name);
// The section of the account: "SMTP" for the empty name or "default", else "SMTP:name".
[[nodiscard]] QString smtpSection(QStringView account);
// Whether pattern, an address or "*@domain", matches address; without regard to case.
[[nodiscard]] bool senderMatches(QStringView pattern, QStringView address);

// What choosing an account needs to know of one.
struct SmtpAccountEntry {
    QString name;        // empty for the default account
    QString address;     // PersonalEmail
    QStringList senders; // Senders: addresses and "*@domain" patterns
    bool rewriteSender = false;
    // Users: the Unix users and "@group"s that may use the account on the machine's instance;
    // nullopt when the key is absent.
    std::optional<QStringList> users;
};

// Which accounts a choice may take (the ones the message's user may use); null: every one.
using AccountFilter = std::function<bool(const SmtpAccountEntry &)>;

// A snapshot of the accounts and the fallback setting, read from the file.
class SmtpAccounts {
public:
    static SmtpAccounts read(const IniFile &ini);
    static SmtpAccounts read(const QString &settingsPath);

    // The default account first, then the named ones in file order.
    const QList<SmtpAccountEntry> &accounts() const { return m_accounts; }
    // The named accounts' names as the file spells them.
    QStringList names() const;
    // True when the file has named accounts or fallbacks: messages then go by route, and the
    // log names the account of each attempt.
    bool routing() const { return m_accounts.size() > 1 || !m_fallbacks.isEmpty(); }
    // The account a name means, as the file spells it ("" for the default account; the empty
    // name and "default" mean it); nullopt when there is no such account.
    [[nodiscard]] std::optional<QString> find(QStringView name) const;
    const SmtpAccountEntry *entry(QStringView name) const;
    // The account for an envelope sender ("" for a local or null sender, which the caller maps):
    // the first whose PersonalEmail is the sender, else the first named one whose Senders match
    // it, else the default one ("").
    [[nodiscard]] QString forSender(const QString &sender) const;
    // The same among the accounts open passes; when none of them is chosen by the sender, the
    // default one if open passes it, else the first one it passes; nullopt when it passes none.
    [[nodiscard]] std::optional<QString> forSender(const QString &sender, const AccountFilter &open) const;
    // [MAILCONF] FallbackAccounts: the accounts it names that exist, each once, in its order.
    const QStringList &fallbacks() const { return m_fallbacks; }
    // The names FallbackAccounts holds that are no account; empty when all are.
    const QStringList &unknownFallbacks() const { return m_unknownFallbacks; }

private:
    QList<SmtpAccountEntry> m_accounts;
    QStringList m_fallbacks;
    QStringList m_unknownFallbacks;
};

// A list setting (FallbackAccounts, Senders) split at commas and blanks, empty pieces dropped.
[[nodiscard]] QStringList splitListSetting(const QString &value);

// The name the log, GetMessage and the status show for an account: "default" for [SMTP].
inline QString accountLabel(const QString &name)
{
    return name.isEmpty() ? DefaultAccountName.toString() : name;
}

} // namespace parcelwick::config
