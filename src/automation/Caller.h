#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

#include <sys/types.h>

namespace parcelwick::config {
class SmtpAccounts;
struct SmtpAccountEntry;
} // namespace parcelwick::config

namespace parcelwick::automation {

// Who is calling, as the machine's instance keeps every user to their own messages. On a user's
// own instance every caller is that user, and nothing is restricted.
struct Caller {
    bool restricted = false; // a user other than root or the admin group, on the machine's instance
    uint uid = 0;
    // The envelope sender that stands for the one the caller gave, which was not theirs to claim:
    // their own local name (or none, when the system knows no name for them).
    std::optional<QString> senderInPlace;

    // Whether the caller may see and act on a message that owner queued.
    bool mayTouch(quint32 owner) const { return !restricted || owner == uid; }
};

// A Unix user as the account rules see them: the login name and every group they are in.
struct LocalUser {
    uint uid = 0;
    QString name; // empty: the system knows no user of that ID
    QList<gid_t> groups;

    static LocalUser lookup(uint uid);
    // Whether the user is in the group named group (as its primary group or one of its others).
    bool inGroup(const QString &group) const;
};

// Whether the Unix user uid is root or a member of the group named group (as its primary
// group or one of its others). An unknown user or group: false.
[[nodiscard]] bool isAdministrator(uint uid, const QString &group);

// [System] of the machine's instance, read from the settings file at settingsPath: the admin
// group (AdminGroup, "parcelwick" unless set), how many messages and how many bytes one user may
// have queued at once (MaxQueuedPerUser, 1000; MaxQueuedBytesPerUser, 256 MiB; 0: no limit), and
// whether a sender a user may not claim refuses their message (StrictSenders).
struct SystemRules {
    QString adminGroup = QStringLiteral("parcelwick");
    int maxQueuedPerUser = 1000;
    qint64 maxQueuedBytesPerUser = qint64(256) * 1024 * 1024;
    bool strictSenders = false;

    static SystemRules read(const QString &settingsPath);
};

// Whether user may send through account on the machine's instance: root and the admin group
// always; else a user or "@group" its Users names. Without Users the default account is open to
// every user and a named one to the admins alone.
[[nodiscard]] bool accountOpenTo(const config::SmtpAccountEntry &account, const LocalUser &user,
                                 const QString &adminGroup);

// Whether a user kept to their own (not an admin) may hand over sender as a message's envelope
// sender: none ("" or "<>"), their own local name, or an address of an account open to them (its
// PersonalEmail, or one its Senders match).
[[nodiscard]] bool senderClaimable(const QString &sender, const LocalUser &user, const config::SmtpAccounts &accounts,
                                   const QString &adminGroup);

} // namespace parcelwick::automation
