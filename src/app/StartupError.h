#pragma once

#include <QString>

#include <stdexcept>

// A start-up or registration step that failed; the text is what the user is shown.
class StartupError : public std::runtime_error {
public:
    explicit StartupError(const QString &text)
        : std::runtime_error(text.toStdString())
        , m_text(text)
    {
    }
    const QString &text() const { return m_text; }

private:
    QString m_text;
};
