#pragma once

#include <QString>

#include <cstdio>
#include <optional>

namespace parcelwick::app {

// parcelwick /setpassword ACCOUNT: one account's password stored in the protected form, for users
// without the configuration dialog (headless, over SSH).

// Stores password as the password of account ("smtp", "smtp:NAME" for a named SMTP account the
// file has, "promosms" or "serwersms") in the settings file; every other key stays as it is.
// Throws ConfigError when the file cannot be written, or has no such named account.
void storePassword(const QString &settingsPath, const QString &account, const QString &password);

// Asks the program that holds the data folder's lock to read its settings again (SIGHUP).
// Returns its process ID, or nullopt when no Parcelwick runs with this folder.
std::optional<qint64> signalReload(const QString &dataFolder);

// Reads one line: without echo, after a prompt on standard error, when in is a terminal.
// The line break is not part of the result; nullopt at end of input.
std::optional<QString> readPasswordLine(std::FILE *in, const QString &prompt);

// What became of the change for a running program: signals the one that holds dataFolder's lock
// (signalReload()) and says so, or says that the change waits for the next start.
QString tellRunningProgram(const QString &dataFolder);

// The whole run: reads the password from standard input, stores it, tells a running program.
// Returns the exit code (0, 1 when it cannot be stored, 2 for an empty input).
int runSetPassword(const QString &account, bool systemFolder = false);

} // namespace parcelwick::app
