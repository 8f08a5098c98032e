#pragma once

#include "startup/StartMode.h"

class IPrompter;

// A register or unregister run: writes or removes the activation files and returns the exit
// code (0 on success; 1 after the error was reported as "Application Error").
int runRegistration(const StartOptions &options, IPrompter &prompter);
