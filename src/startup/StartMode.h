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
    Test,        // check one account step by step, and with --send deliver a test message
    Help,
    Version,
    Invalid, // print the usage and end with exit code 2
};

struct StartOptions {
    StartMode mode = StartMode::Standalone;
    bool perUser = false;      // for Register and Unregister
    bool system = false;       // Standalone: the machine's instance (--system), on the system bus
    bool systemFolder = false; // SetPassword, Test: the machine's instance's data folder
    QString account;           // for SetPassword and Test: "smtp", "promosms" or "serwersms"
    QString accountName;       // SetPassword, Test: the name after "smtp:", as given; OAuthLogin: the name
                               // after it; empty for the account [SMTP]
    QString sendTo;            // Test: --send's address or number; empty: nothing is sent
    int waitSeconds = 0;       // Test with --send: how long to wait for the delivery
    QString problem;           // for Invalid: what is wrong with the command line

    friend bool operator==(const StartOptions &, const StartOptions &) = default;
};

// Decides the start mode from the command-line arguments (without the program name). A switch
// starts with "-" or "/" and its name is compared without regard to case. Help ("--help", "-h",
// "/?", or the switch HELP) and version ("--version", or VERSION) win over everything, so they
// never start or register anything. SETPASSWORD takes the account name as the next argument (and
// "--system" after it for the machine's instance);
// OAUTH2LOGIN stands alone. TEST takes the account next ("smtp", "smtp:NAME", "promosms",
// "serwersms"), then in any order "--send ADDRESS" (or "--send=ADDRESS"), "--wait=SECONDS" (with
// --send only; DefaultTestWaitSeconds unless given) and "--system". The
// other switches are tried in a fixed order (automation, register, unregister, register per user,
// unregister per user) and the first one that any argument names wins. An argument that is
// none of these makes the command line Invalid: it never starts the server. "--system" (also
// "/system") starts the machine's instance and stands alone.
StartOptions parseStartMode(const QStringList &arguments);

inline constexpr int DefaultTestWaitSeconds = 300;
inline constexpr int MaxTestWaitSeconds = 86400;

// What --help prints.
QString usageText();

} // namespace parcelwick::startup
