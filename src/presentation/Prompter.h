#pragma once

#include "log/ISQLiteLogger.h"

#include <QString>

namespace parcelwick::presentation {

// The title of the program's own reports and questions.
inline const QString ProgramTitle = QStringLiteral("Parcelwick II");

// Everything that asks or tells the user goes through here: message boxes on a desktop, lines
// on standard error when headless.
class IPrompter {
public:
    enum class Icon { Information, Warning, Error, Question };

    virtual ~IPrompter() = default;
    // False when nobody is there to answer or to act on a report (no desktop).
    [[nodiscard]] virtual bool interactive() const = 0;
    // Asks a Yes/No question. Where nobody can answer, the default answer is taken.
    [[nodiscard]] virtual bool askYesNo(const QString &title, const QString &text, Icon icon, bool defaultYes) = 0;
    virtual void inform(const QString &title, const QString &text) = 0;
    // Reports an error without ever blocking when nobody can see it.
    virtual void reportError(const QString &title, const QString &text) = 0;
};

// The headless prompter: one line per report on standard error.
class ConsolePrompter : public IPrompter {
public:
    bool interactive() const override { return false; }
    bool askYesNo(const QString &title, const QString &text, Icon icon, bool defaultYes) override;
    void inform(const QString &title, const QString &text) override;
    void reportError(const QString &title, const QString &text) override;
};

// How much a line on standard error matters, as syslog counts it. When standard error is the
// journal's stream, each line starts with its priority ("<3>"), so `journalctl -p err` finds the
// failures; on a terminal or in a file the lines are as they are.
enum class Priority { Error = 3, Warning = 4, Notice = 6 };

// Writes "title: text" as one line on standard error, line breaks of the text made blanks,
// then as printConsoleText() does.
void printConsoleLine(const QString &title, const QString &text, Priority priority = Priority::Notice);
// Writes line and a line break to standard error, its control characters written out by
// terminalSafe(). Every line the program writes there goes through this.
void printConsoleText(const QString &line, Priority priority = Priority::Notice);
// Whether standard error is the journal's stream: JOURNAL_STREAM ("device:inode", set by
// systemd for a unit's standard streams) names the file that standard error is.
[[nodiscard]] bool standardErrorIsJournal();
// text with the control characters a terminal could act on written out, so text from callers
// and servers (ESC, OSC 52 clipboard writes) stays text: a tab, line feed and carriage return
// as \t, \n, \r, the other C0 controls and DEL as \xNN, the C1 controls (U+0080 to U+009F) as
// \uNNNN, as parcelwick-send writes them. Other text is left as it is.
[[nodiscard]] QString terminalSafe(const QString &text);
// Writes text to standard output as it stands and flushes it: the answer of a command run.
void printOutput(const QString &text);
// Qt's messages (qWarning() and Qt's own) go out through printConsoleText() too.
void installConsoleMessageHandler();

// A log row as one line for standard error: local time, kind, recipient, OK or ERR, and the
// text. The text comes from servers and gateways: control characters become blanks or U+FFFD,
// so nothing reaches a terminal as an escape sequence, and a text longer than 1,000 characters
// is cut.
QString consoleLogLine(const LogEntry &entry, const QString &recipient);

} // namespace parcelwick::presentation
