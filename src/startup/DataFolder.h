#pragma once

#include <QProcessEnvironment>
#include <QString>

#include "startup/StartupError.h"

namespace parcelwick::startup {

// The one place that decides where settings, log and queue live: PARCELWICK_HOME when set;
// otherwise the executable's folder when it already holds parcelwick.ini or PWTable.dat (a
// portable copy); otherwise $XDG_DATA_HOME/parcelwick (~/.local/share/parcelwick). Nothing is
// ever created beside an executable that has no data files, so an installed copy never writes
// into a bin folder. The folder is created when missing, readable by the user alone (0700); an
// existing one keeps its mode. Returns an absolute path; throws StartupError when the folder
// cannot be made. The machine's instance (system) has no portable copy and no XDG folder: its
// folder is PARCELWICK_HOME when set, else SystemDataFolder.
QString resolveDataFolder(const QString &executableDir, const QProcessEnvironment &environment, bool system = false);

// Where the machine's instance (parcelwick --system) keeps its data; systemd makes it
// (StateDirectory=) for the user parcelwick.
inline constexpr char SystemDataFolder[] = "/var/lib/parcelwick";

// resolveDataFolder() for this process.
QString dataFolder(bool system = false);

} // namespace parcelwick::startup
