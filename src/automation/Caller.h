#pragma once

#include <QString>
#include <QtGlobal>

namespace parcelwick::automation {

// Who is calling, as the machine's instance keeps every user to their own messages. On a user's
// own instance every caller is that user, and nothing is restricted.
struct Caller {
    bool restricted = false; // a user other than root or the admin group, on the machine's instance
    uint uid = 0;

    // Whether the caller may see and act on a message that owner queued.
    bool mayTouch(quint32 owner) const { return !restricted || owner == uid; }
};

// Whether the Unix user uid is root or a member of the group named group (as its primary
// group or one of its others). An unknown user or group: false.
[[nodiscard]] bool isAdministrator(uint uid, const QString &group);

// [System] of the machine's instance, read from the settings file at settingsPath: the admin
// group (AdminGroup, "parcelwick" unless set) and how many messages one user may have queued at
// once (MaxQueuedPerUser, 1000 unless set; 0: no limit).
struct SystemRules {
    QString adminGroup = QStringLiteral("parcelwick");
    int maxQueuedPerUser = 1000;

    static SystemRules read(const QString &settingsPath);
};

} // namespace parcelwick::automation
