#pragma once

#include <QProcessEnvironment>

namespace parcelwick::app {

// True when the program runs on a desktop: a display is set and PARCELWICK_HEADLESS is not 1.
bool hasDesktop(const QProcessEnvironment &environment);

} // namespace parcelwick::app
