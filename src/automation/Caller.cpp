#include "automation/Caller.h"

#include "config/IniFile.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

using namespace parcelwick::config;

namespace parcelwick::automation {

bool isAdministrator(uint uid, const QString &group)
{
    if (uid == 0)
        return true;
    if (group.isEmpty())
        return false;
    std::vector<char> buffer(16384);
    passwd user{};
    passwd *userFound = nullptr;
    if (::getpwuid_r(uid, &user, buffer.data(), buffer.size(), &userFound) != 0 || !userFound)
        return false;
    std::vector<char> groupBuffer(16384);
    struct group admins {};
    struct group *groupFound = nullptr;
    const QByteArray groupName = group.toLocal8Bit();
    if (::getgrnam_r(groupName.constData(), &admins, groupBuffer.data(), groupBuffer.size(), &groupFound) != 0 ||
        !groupFound)
        return false;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (::getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) < 0)
            return false;
    }
    groups.resize(size_t(count));
    for (const gid_t gid : groups) {
        if (gid == admins.gr_gid)
            return true;
    }
    return false;
}

SystemRules SystemRules::read(const QString &settingsPath)
{
    SystemRules rules;
    try {
        const IniFile ini(settingsPath);
        rules.adminGroup = ini.readString(u"System", u"AdminGroup", rules.adminGroup).trimmed();
        rules.maxQueuedPerUser = std::max(0, ini.readInteger(u"System", u"MaxQueuedPerUser", rules.maxQueuedPerUser));
    } catch (const std::exception &) {
        // An unreadable file keeps the defaults; the queue reports the file itself.
    }
    return rules;
}

} // namespace parcelwick::automation
