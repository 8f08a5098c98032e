#pragma once

#include <QIcon>

namespace parcelwick::ui {

// The pictures of the window's actions, tabs and cells, by what they show. Each is a
// freedesktop theme icon with a standard style icon where the theme has none.
enum class Motif {
    WasteBin,
    QuestionMark,
    Power,
    WindowWithArrow,
    Gear,
    Clock,
    PaperPlane,
    CircularArrows,
    DoorOut,
    EnvelopeOnNetwork,
    InfoCircle,
    AlarmClock,
    Envelope,
    MobilePhone,
    RedCross,
    AtSign,
    ListSheet,
    GreenTick,
    Refresh,
    PaperClip,
};

QIcon motifIcon(Motif motif);

} // namespace parcelwick::ui
