#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace parcelwick::enroller {

// The per-user autostart entry of the main program: an XDG autostart desktop entry. The program
// counts as in autostart only when the entry's Exec value is exactly what writeEntry() writes,
// so an entry written for another folder, or quoted differently, is not ours and adding replaces it.
namespace Autostart {
// $XDG_CONFIG_HOME/autostart/Parcelwick.desktop; ~/.config when XDG_CONFIG_HOME is unset or relative.
QString entryPath(const QProcessEnvironment &environment);

// One argument of an Exec value: quoted and escaped by the desktop entry rules when it holds a
// blank or a reserved character, "%" doubled, then escaped for the key file format.
QString execArgument(const QString &argument);
// The whole entry that writeEntry() stores for programPath.
QString entryText(const QString &programPath);

// The raw Exec value of the [Desktop Entry] group; empty when the file or the key is missing or
// the file cannot be read.
QString readExec(const QString &entryPath);
// Exact comparison, letter case significant.
bool isInAutostart(const QString &entryPath, const QString &programPath);

// Both return an empty string on success, else the text for the user. Writing replaces any entry
// already there; removing a missing entry succeeds.
[[nodiscard]] QString writeEntry(const QString &entryPath, const QString &programPath);
[[nodiscard]] QString removeEntry(const QString &entryPath);
} // namespace Autostart

} // namespace parcelwick::enroller
