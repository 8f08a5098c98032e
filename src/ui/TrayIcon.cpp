#include "ui/TrayIcon.h"

#include "ui/Images.h"

using namespace parcelwick::ui;

using namespace Qt::StringLiterals;

TrayIcon::TrayIcon()
{
    m_icon.setIcon(motifIcon(Motif::EnvelopeOnNetwork));
    m_icon.setToolTip(u"Parcelwick II"_s);
}

void TrayIcon::showBalloon(const QString &title, const QString &text, int timeoutMs)
{
    // Notification servers break lines at line feeds; the accepted-message text uses a CR.
    QString shown = text;
    shown.replace(u'\r', u'\n');
    m_icon.showMessage(title, shown, QSystemTrayIcon::Information, timeoutMs);
}
