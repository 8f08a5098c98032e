/*
 * The Show methods choose a text and hand it to show(), which drops it when balloons are off or
 * there is no sink, and otherwise cuts it to the limits. The sink is borrowed, so it must outlive
 * this object.
 */
#include "presentation/TrayController.h"

#include "config/MailConfig.h"

using namespace parcelwick::presentation;
using namespace Qt::StringLiterals;

namespace {
// The first `length` UTF-16 units of text, never ending inside a surrogate pair.
QString cut(const QString &text, int length)
{
    if (text.size() <= length)
        return text;
    // With a length of 255, a high surrogate at index 254 would lose its partner, so only 254
    // units are kept.
    if (text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}
} // namespace

const QString TTrayController::BalloonTitle = u"Parcelwick II"_s;

TTrayController::TTrayController(IBalloonSink *ATray, const QString &settingsPath)
    : TrayIcon(ATray)
    , m_settingsPath(settingsPath)
{
    LoadSettings();
}

void TTrayController::LoadSettings()
{
    ShowBaloons = readTrayBalloonSwitch(m_settingsPath);
}

void TTrayController::ShowStartupBaloon()
{
    show(tr("Parcelwick uruchomiony"));
}

void TTrayController::ShowHideBaloon()
{
    show(tr("Parcelwick działa w tle"));
}

void TTrayController::ShowInserMsgBaloon(const QString &AAdditionalInfo)
{
    // The recipient comes last, so a text that is too long loses the recipient's end.
    show(tr("Przyjęto wiadomość do wysyłki dla:") + u'\r' + AAdditionalInfo);
}

void TTrayController::show(const QString &text)
{
    if (!ShowBaloons || !TrayIcon)
        return;
    TrayIcon->showBalloon(cut(BalloonTitle, MaxTitleLength), cut(text, MaxTextLength), BalloonTimeout);
}
