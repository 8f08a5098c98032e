/*
 * Supplies the application's palette, style and icons. applySlateTheme() installs the palette that
 * slatePalette() builds, while themeIcon() works on its own and looks up the current style at each
 * call.
 */
#include "ui/Theme.h"

#include <QApplication>
#include <QStyleFactory>

namespace parcelwick::ui {

using namespace Qt::StringLiterals;

QPalette slatePalette()
{
    const QColor window(0xd3, 0xd9, 0xdf);    // light slate
    const QColor button(0xc4, 0xcc, 0xd4);    // a shade darker, so buttons stand off the window
    const QColor base(0xf6, 0xf8, 0xfa);      // edit fields and grids
    const QColor alternate(0xe6, 0xea, 0xee); // every other grid row
    const QColor text(0x1f, 0x29, 0x33);      // slate black
    const QColor highlight(0x4a, 0x65, 0x80); // slate blue
    const QColor disabledText(0x80, 0x8a, 0x94);

    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, alternate);
    p.setColor(QPalette::ToolTipBase, QColor(0xfb, 0xfc, 0xe8));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabledText);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    // The bevel shades are derived from the window colour, so changing that colour moves them
    // along; a factor of 125 means 25% brighter, and darker(130) divides the brightness by 1.3.
    p.setColor(QPalette::Light, window.lighter(125));
    p.setColor(QPalette::Midlight, window.lighter(110));
    p.setColor(QPalette::Mid, window.darker(130));
    p.setColor(QPalette::Dark, window.darker(160));
    p.setColor(QPalette::Shadow, QColor(0x2c, 0x33, 0x3a));
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, highlight);
    p.setColor(QPalette::LinkVisited, highlight.darker(120));

    // The calls above set a colour for all groups, the disabled one included, so these overrides
    // must come after them.
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    // Disabled edit fields take the window's colour and so blend into it.
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x9a, 0xa6, 0xb2));
    return p;
}

void applySlateTheme(QApplication &application)
{
    // The application takes ownership of the style object.
    application.setStyle(QStyleFactory::create(u"Fusion"_s));
    application.setPalette(slatePalette());
}

QIcon themeIcon(const QString &name, QStyle::StandardPixmap fallback)
{
    // Asked first because fromTheme() gives an empty icon for a name the theme lacks. The fallback
    // comes from the application's style.
    if (QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    return QApplication::style()->standardIcon(fallback);
}

} // namespace parcelwick::ui
