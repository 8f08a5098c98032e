#pragma once

#include <QIcon>
#include <QPalette>
#include <QString>

namespace parcelwick::enroller {

// The tool's look: Fusion with a dark charcoal palette, and the four button pictures.
namespace Theme {
inline const QString ApplicationTitle = QStringLiteral("Parcelwick Enroller");

QPalette charcoalPalette();
// Sets the Fusion style and the charcoal palette for the whole application.
void apply();

// The pictures in image-list order: 0 unregister, 1 register, 2 add to autostart, 3 remove
// from autostart. Theme icons where the desktop has them, the style's standard icons otherwise.
enum Picture { Unregister = 0, Register = 1, AutostartAdd = 2, AutostartRemove = 3 };
QIcon picture(Picture which);
} // namespace Theme

} // namespace parcelwick::enroller
