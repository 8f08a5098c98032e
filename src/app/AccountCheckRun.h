#pragma once

#include "channels/AccountCheck.h"
#include "startup/StartMode.h"

namespace parcelwick::app {

// parcelwick /test ACCOUNT [--send TO]: one account checked with the saved settings, the steps
// printed as they come; with --send a test message then goes through the queue of the running
// Parcelwick (over the bus, as parcelwick-send queues it) and is waited for. Reads the data
// folder and takes no lock, so it runs beside a running Parcelwick, with or without a desktop.

// The exit codes; parcelwick(1) lists them. Scripts rely on them: keep the values.
enum class CheckExit : int {
    Ok = 0,           // every step a delivery needs worked (with --send: the message was delivered)
    Settings = 1,     // the settings cannot be used as they are, or cannot be read
    Usage = 2,        // the command line is wrong; nothing was tried
    Connect = 3,      // the server cannot be reached
    Tls = 4,          // the connection could not be secured where the login needs it
    Certificate = 5,  // the server's certificate did not verify (or did not match TLSFingerprint)
    Server = 6,       // the server is not ready (greeting, EHLO) or the gateway's answer refuses
    Login = 7,        // the login was refused, or there is nothing to log in with
    NotQueued = 8,    // --send: the running Parcelwick did not take the test message
    NotDelivered = 9, // --send: the test message was not delivered in time (it may stay queued)
};

// The exit code of a check that failed at step.
[[nodiscard]] CheckExit exitCodeOf(channels::CheckStep step);

// The whole run; returns the exit code.
int runAccountCheck(const startup::StartOptions &options);

} // namespace parcelwick::app
