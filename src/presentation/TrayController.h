#pragma once

#include "presentation/BalloonSink.h"

#include <QCoreApplication>
#include <QString>

// Announces the program's start, its going to the background and every accepted message with a
// balloon. The setting Baloons/Show switches all of them off; it is read at construction and
// again by LoadSettings().
class TTrayController {
    Q_DECLARE_TR_FUNCTIONS(TTrayController)

public:
    static const QString BalloonTitle;
    static constexpr int BalloonTimeout = 3000;
    // What a notification area takes; longer texts are cut.
    static constexpr int MaxTitleLength = 63;
    static constexpr int MaxTextLength = 255;

    // ATray is not owned; null shows nothing.
    TTrayController(parcelwick::presentation::IBalloonSink *ATray, const QString &settingsPath);
    void LoadSettings();

    void ShowStartupBaloon();
    void ShowHideBaloon();
    // AAdditionalInfo is the recipient exactly as the client gave it.
    void ShowInserMsgBaloon(const QString &AAdditionalInfo);

private:
    void show(const QString &text);

    parcelwick::presentation::IBalloonSink *TrayIcon;
    QString m_settingsPath;
    bool ShowBaloons = true;
};
