#pragma once

#include <QString>

// Where balloons go: the window's tray icon on a desktop, standard error when headless.
class IBalloonSink {
public:
    virtual ~IBalloonSink() = default;
    virtual void showBalloon(const QString &title, const QString &text, int timeoutMs) = 0;
};
