#pragma once

#include <QByteArrayList>
#include <QString>
#include <QStringList>

class QIODevice;

// One call of the automation interface: the method and its string arguments in order.
struct SendCall {
    QString method;
    QStringList arguments;

    friend bool operator==(const SendCall &, const SendCall &) = default;
};

// What the command line asks parcelwick-send to do.
struct Command {
    enum class Action { Send, Help, Version, UsageError };

    Action action = Action::UsageError;
    SendCall call;                    // Send
    int timeoutMs = DefaultTimeoutMs; // Send: the longest wait for the server's reply
    QString error;                    // UsageError: one line for the user

    static constexpr int DefaultTimeoutMs = 30000;
};

// Reads the arguments (without the program name; raw bytes, which must be UTF-8) into a call.
// Input is untrusted: every fault becomes a UsageError naming it. Fields the server would cut
// short and attachments that are not readable files now are refused here, before anything is
// sent. input is read, to its end, only when BODY is "-" and everything else is valid, so a
// usage error never waits on a terminal.
[[nodiscard]] Command parseCommandLine(const QByteArrayList &arguments, QIODevice &input);

// The --help text, ending with a line break.
QString usageText();
