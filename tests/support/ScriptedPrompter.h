/*
 * Stands in for the user: questions, notices and errors are recorded in public fields, and a
 * question gets the preset answer without waiting.
 */
#pragma once

#include "presentation/Prompter.h"

#include <functional>

// A prompter whose answers the test decides; it can act while a question is "open".
class ScriptedPrompter : public parcelwick::presentation::IPrompter {
public:
    bool answer = false;
    int asked = 0;
    QString lastTitle, lastText;
    QStringList errors;
    std::function<void()> whileAsking;
    bool attended = true;
    QStringList informed;

    bool interactive() const override { return attended; }

    bool askYesNo(const QString &title, const QString &text, Icon, bool) override
    {
        ++asked;
        lastTitle = title;
        lastText = text;
        // Runs after the question is recorded and before answer is read, so the callback can look
        // at lastText and still choose the answer to this very question.
        if (whileAsking)
            whileAsking();
        return answer;
    }
    void inform(const QString &title, const QString &text) override { informed << title + u": " + text; }
    void reportError(const QString &title, const QString &text) override { errors << title + u": " + text; }
};
