#pragma once

#include "config/SettingsAccess.h"

#include <QString>

#include <optional>

namespace parcelwick::config {
class IniFile;
}
namespace parcelwick::presentation {
class IPrompter;
}

namespace parcelwick::queue {

// Tells the user, once each, what stands in the way of the settings file: a file that cannot be
// read (IniFile::problem(): no regular file, unreadable), with which the program would send and
// save with the defaults, and a file holding a password that other users may read.
class SettingsFileCheck final {
public:
    // Notes the problem the file has now, for reportAtStart().
    SettingsFileCheck(const QString &settingsPath, presentation::IPrompter &prompter);

    // False while the file cannot be read: no message is sent and nothing is saved then. The
    // problem is told once, until it is put right.
    [[nodiscard]] bool usable();
    // As usable(), for a reload: the problem is told every time, and the settings in use stay.
    [[nodiscard]] bool reloadable();
    // Tells the problem the file had when this was made: the program runs with the defaults.
    void reportAtStart();
    // A file that holds a password and that group or others may read is made readable by its
    // owner only, and the user is told so. One this program may not change (another user's) is
    // reported as a warning, again only once the file has changed.
    void keepPrivate(bool holdsPassword);

private:
    void tell(const QString &problem, const QString &consequence, bool always);
    void noteRepeatedSections(const config::IniFile &file);

    const QString m_path;
    presentation::IPrompter &m_prompter;
    const QString m_startProblem;
    QString m_problemTold; // the problem last told, until it is put right
    std::optional<config::SettingsAccess::Stamp> m_accessWarned;
};

} // namespace parcelwick::queue
