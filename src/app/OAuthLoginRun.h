#pragma once

#include <QString>

namespace parcelwick::app {

// parcelwick /oauth2login: the SMTP account's OAuth 2.0 sign-in without a window (headless, over
// SSH). Prints the address to open in a browser on any machine; takes the provider's answer on
// a loopback port, or the address the browser ends on (or the code in it) from standard input;
// stores the refresh token protected in parcelwick.ini and makes a running Parcelwick read its
// settings again. Returns the exit code: 0 signed in and stored, 1 otherwise (the reason on
// standard error).
// accountName: a named SMTP account ([SMTP:NAME]); empty for [SMTP].
int runOAuthLogin(const QString &accountName = {});

} // namespace parcelwick::app
