#pragma once

#include <QProcessEnvironment>
#include <QString>

#include "startup/StartupError.h"

// The one place that decides where settings, log and queue live: PARCELWICK_HOME when set;
// otherwise the executable's folder when it already holds parcelwick.ini or PWTable.dat (a
// portable copy); otherwise $XDG_DATA_HOME/parcelwick (~/.local/share/parcelwick). Nothing is
// ever created beside an executable that has no data files, so an installed copy never writes
// into a bin folder. The folder is created when missing, readable by the user alone (0700); an
// existing one keeps its mode. Returns an absolute path; throws StartupError when the folder
// cannot be made.
QString resolveDataFolder(const QString &executableDir, const QProcessEnvironment &environment);

// resolveDataFolder() for this process.
QString dataFolder();
