/*
 * Gives each Motif its icon from a fixed table. motifIcon looks the motif up with sourceOf and
 * hands the pair it gets, a theme icon name and a standard style picture, to themeIcon; nothing is
 * kept between calls.
 */
#include "ui/Images.h"

#include "ui/Theme.h"

namespace parcelwick::ui {

namespace {
struct Source {
    // Points at a string literal, which lives as long as the program, so a Source can be returned
    // and copied without owning anything.
    const char16_t *themeName;
    QStyle::StandardPixmap fallback;
};

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// Motif added without a case; such a value reaches the last return and gets SP_FileIcon. A theme
// name may follow the command instead of the picture: Clock, the icon of the pause actions, gives
// media-playback-pause.
Source sourceOf(Motif motif)
{
    switch (motif) {
    case Motif::WasteBin:
        return {u"edit-delete", QStyle::SP_TrashIcon};
    case Motif::QuestionMark:
        return {u"help-about", QStyle::SP_MessageBoxQuestion};
    case Motif::Power:
        return {u"application-exit", QStyle::SP_DialogCloseButton};
    case Motif::WindowWithArrow:
        return {u"window-new", QStyle::SP_TitleBarNormalButton};
    case Motif::Gear:
        return {u"preferences-system", QStyle::SP_FileDialogDetailedView};
    case Motif::Clock:
        return {u"media-playback-pause", QStyle::SP_MediaPause};
    case Motif::PaperPlane:
        return {u"mail-send", QStyle::SP_ArrowRight};
    case Motif::CircularArrows:
        return {u"media-playback-start", QStyle::SP_MediaPlay};
    case Motif::DoorOut:
        return {u"go-down", QStyle::SP_ArrowDown};
    case Motif::EnvelopeOnNetwork:
        return {u"mail-send-receive", QStyle::SP_DriveNetIcon};
    case Motif::InfoCircle:
        return {u"dialog-information", QStyle::SP_MessageBoxInformation};
    case Motif::AlarmClock:
        return {u"appointment-soon", QStyle::SP_MediaPlay};
    case Motif::Envelope:
        return {u"mail-message", QStyle::SP_FileIcon};
    case Motif::MobilePhone:
        return {u"phone", QStyle::SP_ComputerIcon};
    case Motif::RedCross:
        return {u"dialog-error", QStyle::SP_MessageBoxCritical};
    case Motif::AtSign:
        return {u"mail-unread", QStyle::SP_FileDialogContentsView};
    case Motif::ListSheet:
        return {u"text-x-generic", QStyle::SP_FileDialogListView};
    case Motif::GreenTick:
        return {u"dialog-ok-apply", QStyle::SP_DialogApplyButton};
    case Motif::Refresh:
        return {u"view-refresh", QStyle::SP_BrowserReload};
    case Motif::PaperClip:
        return {u"mail-attachment", QStyle::SP_FileLinkIcon};
    }
    return {u"", QStyle::SP_FileIcon};
}
} // namespace

QIcon motifIcon(Motif motif)
{
    const Source source = sourceOf(motif);
    return themeIcon(QString::fromUtf16(source.themeName), source.fallback);
}

} // namespace parcelwick::ui
