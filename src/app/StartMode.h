#pragma once

#include <QStringList>

enum class StartMode { Standalone, Automation, Register, Unregister };

struct StartOptions {
    StartMode mode = StartMode::Standalone;
    bool perUser = false; // for Register and Unregister

    friend bool operator==(const StartOptions &, const StartOptions &) = default;
};

// Decides the start mode from the command-line arguments (without the program name). A switch
// starts with "-" or "/" and its name is compared without regard to case. The modes are tried
// in a fixed order (automation, register, unregister, register per user, unregister per user);
// the first one that any argument names wins and every other argument is ignored.
StartOptions parseStartMode(const QStringList &arguments);
