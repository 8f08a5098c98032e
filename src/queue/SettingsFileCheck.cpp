/*
 * Looks at the settings file for a problem that keeps it from being read and for a password other
 * users could read, and tells the user through the prompter. usable() and reloadable() open the
 * file anew at each call, while reportAtStart() tells the problem the constructor found. Problems
 * pass through tell(), which remembers the last one; keepPrivate() remembers separately the stamp
 * of the file it last warned about.
 */
#include "queue/SettingsFileCheck.h"

#include "config/IniFile.h"
#include "presentation/Prompter.h"

#include <QDebug>

using namespace parcelwick::config;
using namespace parcelwick::presentation;

namespace parcelwick::queue {

using namespace Qt::StringLiterals;

SettingsFileCheck::SettingsFileCheck(const QString &settingsPath, IPrompter &prompter)
    : m_path(settingsPath)
    , m_prompter(prompter)
    , m_startProblem(IniFile(settingsPath).problem())
{
}

bool SettingsFileCheck::usable()
{
    const QString problem = IniFile(m_path).problem();
    if (problem.isEmpty()) {
        // Forgetting the problem lets the same one be told again if it comes back later.
        m_problemTold.clear();
        return true;
    }
    tell(problem, u"no message is sent and nothing is saved until it is put right"_s, false);
    return false;
}

bool SettingsFileCheck::reloadable()
{
    // A settings file that cannot be read would turn every setting to its default.
    const IniFile file(m_path);
    const QString problem = file.problem();
    if (problem.isEmpty()) {
        noteRepeatedSections(file);
        return true;
    }
    tell(problem, u"the settings in use are kept; no message is sent and nothing is saved until it is put right"_s,
         true);
    return false;
}

void SettingsFileCheck::noteRepeatedSections(const IniFile &file)
{
    // A snippet appended as a new section: its keys are read all the same, and said where.
    for (const QString &note : file.repeatedSections())
        qWarning().noquote() << "Parcelwick:" << m_path + u": "_s + note;
}

void SettingsFileCheck::reportAtStart()
{
    noteRepeatedSections(IniFile(m_path));
    if (!m_startProblem.isEmpty())
        tell(m_startProblem,
             u"Parcelwick runs with the default settings and saves nothing there; once it is put right, SIGHUP "
             "reads it"_s,
             true);
}

void SettingsFileCheck::tell(const QString &problem, const QString &consequence, bool always)
{
    // A different problem text is told even when always is false. One told with always set is
    // remembered too, so a usable() call after it stays silent about the same problem.
    if (!always && problem == m_problemTold)
        return;
    m_problemTold = problem;
    m_prompter.reportError(u"Parcelwick"_s, problem + u": "_s + consequence);
}

void SettingsFileCheck::keepPrivate(bool holdsPassword)
{
    if (!holdsPassword)
        return;
    const SettingsAccess access = narrowSettingsAccess(m_path);
    switch (access.outcome) {
    case SettingsAccess::Outcome::Private:
        return;
    case SettingsAccess::Outcome::Narrowed:
        // Narrowed, it is private at the next look: one notice per time it was found readable.
        m_prompter.inform(u"Parcelwick"_s, u"%1 could be read by other users while it holds a password; it is now "
                                           "readable by its owner only (0600)"_s.arg(access.path));
        return;
    case SettingsAccess::Outcome::ReadableByOthers:
        // An equal stamp means the file is as it was at the last warning. m_accessWarned starts
        // empty, so the first such finding is told.
        if (m_accessWarned == access.stamp)
            return;
        m_accessWarned = access.stamp;
        m_prompter.reportError(u"Parcelwick"_s,
                               u"%1 can be read by other users while it holds a password, and this program cannot "
                               "change that (the file is not its own): make it readable by its owner only "
                               "(chmod 600)"_s.arg(access.path));
        return;
    }
}

} // namespace parcelwick::queue
