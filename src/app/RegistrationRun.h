#pragma once

#include "startup/StartMode.h"

namespace parcelwick::presentation {
class IPrompter;
}

namespace parcelwick::app {

// A register or unregister run: writes or removes the activation files and returns the exit
// code (0 on success; 1 after the error was reported as "Application Error").
int runRegistration(const startup::StartOptions &options, presentation::IPrompter &prompter);

} // namespace parcelwick::app
