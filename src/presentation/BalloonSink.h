#pragma once

#include <QString>

namespace parcelwick::presentation {

// Where balloons go: the window's tray icon on a desktop, standard error when headless.
class IBalloonSink {
public:
    virtual ~IBalloonSink() = default;
    virtual void showBalloon(const QString &title, const QString &text, int timeoutMs) = 0;
};

} // namespace parcelwick::presentation
