#pragma once

#include <QIcon>
#include <QPalette>
#include <QStyle>

class QApplication;

namespace parcelwick::ui {

// The program's look: the Fusion style with a slate-grey palette.
QPalette slatePalette();
// Sets Fusion and the slate-grey palette on the whole application; call once at start.
void applySlateTheme(QApplication &application);

// The icon of the desktop's icon theme named `name`, or the style's standard icon where the theme
// has none (a desktop without an icon theme, a bare X server).
QIcon themeIcon(const QString &name, QStyle::StandardPixmap fallback);

} // namespace parcelwick::ui
