#pragma once

#include <QString>

#include <stdexcept>

// A settings file that cannot be written, or a name or value it cannot hold. The text is ready
// to be shown to the user.
class ConfigError : public std::runtime_error {
public:
    explicit ConfigError(const QString &text)
        : std::runtime_error(text.toStdString())
        , m_text(text)
    {
    }
    const QString &text() const { return m_text; }

private:
    QString m_text;
};
