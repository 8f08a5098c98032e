#pragma once

#include <QString>
#include <QStringList>

namespace parcelwick::startup {

enum class StartMode {
    Standalone,
    Automation,
    Register,
    Unregister,
    SetPassword, // store one account's password, read from the terminal
    OAuthLogin,  // sign the SMTP account in to its OAuth 2.0 provider, without a window
    Help,
    Version,
    Invalid, // print the usage and end with exit code 2
};

struct StartOptions {
    StartMode mode = StartMode::Standalone;
    bool perUser = false;      // for Register and Unregister
    bool system = false;       // Standalone: the machine's instance (--system), on the system bus
    bool systemFolder = false; // SetPassword: into the machine's instance's data folder
    QString account;           // for SetPassword: "smtp", "promosms" or "serwersms"
    QString problem;           // for Invalid: what is wrong with the command line

    friend bool operator==(const StartOptions &, const StartOptions &) = default;
};

// Decides the start mode from the command-line arguments (without the program name). A switch
// starts with "-" or "/" and its name is compared without regard to case. Help ("--help", "-h",
// "/?", or the switch HELP) and version ("--version", or VERSION) win over everything, so they
// never start or register anything. SETPASSWORD takes the account name as the next argument (and
// "--system" after it for the machine's instance);
// OAUTH2LOGIN stands alone. The
// other switches are tried in a fixed order (automation, register, unregister, register per user,
// unregister per user) and the first one that any argument names wins. An argument that is
// none of these makes the command line Invalid: it never starts the server. "--system" (also
// "/system") starts the machine's instance and stands alone.
StartOptions parseStartMode(const QStringList &arguments);

// What --help prints.
QString usageText();

} // namespace parcelwick::startup
