/*
 * Builds the look of the window: a dark palette, the Fusion style and the pictures for the
 * buttons. apply() puts style and palette on the whole application. picture() asks the current
 * style for its fallback icon, so it is to be called after apply() if that icon is to match the
 * theme.
 */
#include "enroller/Theme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace parcelwick::enroller {

using namespace Qt::StringLiterals;

namespace Theme {

QPalette charcoalPalette()
{
    const QColor window(0x2d, 0x2f, 0x33);
    const QColor base(0x22, 0x24, 0x27);
    const QColor button(0x3a, 0x3d, 0x42);
    const QColor text(0xe4, 0xe6, 0xe8);
    const QColor disabledText(0x7c, 0x80, 0x85);
    const QColor highlight(0x5b, 0x7d, 0xa3);

    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, button);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabledText);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(0xff, 0x6b, 0x6b));
    // The bevel shades are derived from button, so a new button colour carries them along. Its HSV
    // value of 66 becomes about 85 for Light and 41 for Dark.
    p.setColor(QPalette::Light, button.lighter(130));
    p.setColor(QPalette::Midlight, button.lighter(115));
    p.setColor(QPalette::Mid, button.darker(130));
    p.setColor(QPalette::Dark, button.darker(160));
    p.setColor(QPalette::Shadow, QColor(0x12, 0x13, 0x14));
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, highlight.lighter(140));
    p.setColor(QPalette::LinkVisited, highlight.lighter(115));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    // setColor() without a group writes all colour groups, so the Disabled exceptions have to come
    // after the general colours. A disabled button takes the window's colour and so looks flat.
    p.setColor(QPalette::Disabled, QPalette::Button, window);
    p.setColor(QPalette::Disabled, QPalette::Highlight, button);
    return p;
}

void apply()
{
    QApplication::setStyle(QStyleFactory::create(u"Fusion"_s));
    QApplication::setPalette(charcoalPalette());
}

QIcon picture(Picture which)
{
    struct Motif {
        const char16_t *themeName;
        QStyle::StandardPixmap fallback;
    };
    // Indexed directly by Picture, so the rows must stay in the order of that enum, and which must
    // be one of its four values.
    static constexpr Motif motifs[] = {
        {u"edit-delete", QStyle::SP_TrashIcon},                     // unregister
        {u"system-software-install", QStyle::SP_DialogApplyButton}, // register
        {u"system-run", QStyle::SP_MediaPlay},                      // add to autostart
        {u"process-stop", QStyle::SP_BrowserStop},                  // remove from autostart
    };
    const Motif &m = motifs[which];
    // The style's icon is fetched on each call, even when the desktop's theme has the named one.
    return QIcon::fromTheme(QString::fromUtf16(m.themeName), QApplication::style()->standardIcon(m.fallback));
}
} // namespace Theme

} // namespace parcelwick::enroller
