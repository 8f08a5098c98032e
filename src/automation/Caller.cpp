/*
 * Decides what a Unix user may do on the machine's instance: administer it, send through an SMTP
 * account, or claim an envelope sender. LocalUser::lookup takes the name and groups from the
 * system, accountOpenTo matches them against an account's Users, and senderClaimable builds on
 * both by looking only at accounts open to the user. A failed lookup leaves the name or groups
 * empty, which then match no entry.
 */
#include "automation/Caller.h"

#include "config/IniFile.h"
#include "config/SettingsKeys.h"
#include "config/SmtpAccounts.h"
#include "mime/LocalAddress.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

using namespace parcelwick::config;

namespace parcelwick::automation {

using namespace Qt::StringLiterals;

namespace {
std::optional<gid_t> groupId(const QString &name)
{
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group *found = nullptr;
    const QByteArray local = name.toLocal8Bit();
    // Success with a null found means there is no such group. An error, such as ERANGE for an
    // entry larger than the buffer, ends the same way: no ID, so no membership.
    if (name.isEmpty() || ::getgrnam_r(local.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return found->gr_gid;
}
} // namespace

LocalUser LocalUser::lookup(uint uid)
{
    LocalUser user;
    user.uid = uid;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return user;
    user.name = QString::fromLocal8Bit(entry.pw_name);
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the list is too short, getgrouplist returns -1 and puts the needed size into count: for
    // 100 groups the first call sets 100 and the second has room. If that fails too, the user
    // counts as in no group. The result includes pw_gid, the primary group.
    if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0)
            count = 0;
    }
    // Cut to the places filled in: the unused ones hold 0, which is the ID of root's group.
    groups.resize(size_t(count));
    user.groups = QList<gid_t>(groups.begin(), groups.end());
    return user;
}

bool LocalUser::inGroup(const QString &group) const
{
    const std::optional<gid_t> gid = groupId(group);
    return gid && groups.contains(*gid);
}

bool isAdministrator(uint uid, const QString &group)
{
    if (uid == 0)
        return true;
    return !group.isEmpty() && LocalUser::lookup(uid).inGroup(group);
}

SystemRules SystemRules::read(const QString &settingsPath)
{
    SystemRules rules;
    // Rules are stored as they are read, so an exception midway keeps those already read and the
    // defaults for the rest.
    try {
        const IniFile ini(settingsPath);
        rules.adminGroup = ini.readString(keys::system::Section, keys::system::AdminGroup, rules.adminGroup).trimmed();
        rules.maxQueuedPerUser =
            std::max(0, ini.readInteger(keys::system::Section, keys::system::MaxQueuedPerUser, rules.maxQueuedPerUser));
        bool number = false;
        // Read as text because the limit is 64 bits wide. A value that is no plain number, such as
        // "256 MiB", leaves the default of 268435456.
        const qint64 bytes = ini.readString(keys::system::Section, keys::system::MaxQueuedBytesPerUser, {})
                                 .trimmed()
                                 .toLongLong(&number);
        if (number)
            rules.maxQueuedBytesPerUser = std::max<qint64>(0, bytes);
        rules.strictSenders = ini.readBool(keys::system::Section, keys::system::StrictSenders, false);
    } catch (const std::exception &) {
        // An unreadable file keeps the defaults; the queue reports the file itself.
    }
    return rules;
}

bool accountOpenTo(const SmtpAccountEntry &account, const LocalUser &user, const QString &adminGroup)
{
    if (user.uid == 0 || (!adminGroup.isEmpty() && user.inGroup(adminGroup)))
        return true;
    // A missing Users differs from an empty one, which falls through to the search below and opens
    // the account to admins alone.
    if (!account.users)
        return account.name.isEmpty();
    return std::any_of(account.users->begin(), account.users->end(), [&user](const QString &entry) {
        if (entry.startsWith(u'@'))
            return user.inGroup(entry.mid(1));
        // The name test keeps a user unknown to the system from matching an empty entry.
        return !user.name.isEmpty() && entry == user.name;
    });
}

bool senderClaimable(const QString &sender, const LocalUser &user, const SmtpAccounts &accounts,
                     const QString &adminGroup)
{
    if (sender.isEmpty() || sender == u"<>")
        return true;
    // A local sender is settled here, so no account's address or Senders can grant another user's
    // name.
    if (mime::isLocalAddress(sender))
        return !user.name.isEmpty() && mime::localPart(sender) == user.name;
    for (const SmtpAccountEntry &account : accounts.accounts()) {
        if (!accountOpenTo(account, user, adminGroup))
            continue;
        if (!account.address.isEmpty() && account.address.compare(sender, Qt::CaseInsensitive) == 0)
            return true;
        if (std::any_of(account.senders.begin(), account.senders.end(),
                        [&sender](const QString &pattern) { return senderMatches(pattern, sender); }))
            return true;
    }
    return false;
}

} // namespace parcelwick::automation
