#pragma once

#include <QString>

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

// Writes "title: text" as one line on standard error, line breaks of the text made blanks.
void printConsoleLine(const QString &title, const QString &text);
