#pragma once

#include "presentation/BalloonSink.h"

namespace parcelwick::presentation {

// The headless sink: one line per balloon on standard error.
class ConsoleBalloons : public IBalloonSink {
public:
    void showBalloon(const QString &title, const QString &text, int timeoutMs) override;
};

} // namespace parcelwick::presentation
