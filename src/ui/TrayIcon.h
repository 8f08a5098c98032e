#pragma once

#include "presentation/BalloonSink.h"

#include <QSystemTrayIcon>

// The program's icon in the notification area; balloons of the tray controller appear on it.
class TrayIcon : public parcelwick::presentation::IBalloonSink {
public:
    TrayIcon();
    void showBalloon(const QString &title, const QString &text, int timeoutMs) override;
    QSystemTrayIcon &icon() { return m_icon; }

private:
    QSystemTrayIcon m_icon;
};
