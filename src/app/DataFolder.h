#pragma once

#include <QProcessEnvironment>
#include <QString>

#include "app/StartupError.h"

// The one place that decides where settings, log and queue live: PARCELWICK_HOME when set;
// otherwise the executable's folder when a file can be created there; otherwise
// $XDG_DATA_HOME/parcelwick (~/.local/share/parcelwick). The folder is created when missing.
// Returns an absolute path; throws StartupError when the folder cannot be made.
QString resolveDataFolder(const QString &executableDir, const QProcessEnvironment &environment);

// resolveDataFolder() for this process.
QString dataFolder();
