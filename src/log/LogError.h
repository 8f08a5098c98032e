#pragma once

#include <QString>

#include <stdexcept>

// The log database could not be opened or created, or a statement on it failed (a busy file
// included). The text names the file and gives the database's reason, ready to be shown.
class LogDatabaseError : public std::runtime_error {
public:
    explicit LogDatabaseError(const QString &text)
        : std::runtime_error(text.toStdString())
        , m_text(text)
    {
    }
    const QString &text() const { return m_text; }

private:
    QString m_text;
};
