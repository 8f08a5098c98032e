#pragma once

#include "core/BusNames.h"
#include "startup/StartupError.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>

namespace parcelwick::startup {

// Registration makes the automation object reachable through D-Bus activation: it writes the
// service file and the interface description under a data root.
namespace Registration {
// $XDG_DATA_HOME (~/.local/share) per user; the first entry of XDG_DATA_DIRS, or
// /usr/local/share, machine-wide.
QString root(bool perUser, const QProcessEnvironment &environment);
QString serviceFilePath(const QString &root);
// The introspection document of one interface (the sender's when none is named).
QString interfaceFilePath(const QString &root, const QString &interfaceName = core::Automation::InterfaceName);

// One argument of an Exec line, quoted for the shell-like parser of the bus daemon when it
// holds anything but plain path characters.
QString quoteExecArgument(const QString &argument);
// The service file text, its Exec value escaped for the key-file format. A non-empty dataFolder is handed to the
// activated program through env, since it gets the bus daemon's environment, not the registering shell's. A
// non-empty systemdUnit is named as SystemdService, so a bus under systemd starts that unit instead of a
// second copy beside it.
QString serviceFileText(const QString &executablePath, const QString &dataFolder, const QString &systemdUnit = {});

// "parcelwick.service" when that user unit is installed beside the executable (under the same
// prefix: <prefix>/lib/systemd/user), else empty.
QString installedSystemdUnit(const QString &executablePath);

// One file a registration run wrote or removed, for the run's report.
struct FileChange {
    enum class Kind { ServiceFile, InterfaceFile };

    QString path;
    Kind kind = Kind::ServiceFile;
    bool changed = true; // false: unregistration found the file missing and passed it over

    friend bool operator==(const FileChange &, const FileChange &) = default;
};

// Both throw StartupError with the text the user sees, and otherwise return the files in the
// order they were written or removed. The service file names the installed user unit only when
// no data folder of its own is given: the unit would not use it. interfaces are the
// introspection documents written beside the service file, by interface name, before it.
[[nodiscard]] QList<FileChange> registerServer(const QString &root, const QString &executablePath,
                                               const QString &dataFolder, const QMap<QString, QByteArray> &interfaces);
// Files that are already missing are passed over.
[[nodiscard]] QList<FileChange> unregisterServer(const QString &root);
} // namespace Registration

} // namespace parcelwick::startup
