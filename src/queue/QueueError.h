#pragma once

#include <QString>

#include <stdexcept>

// A queue file or journal that cannot be read or written. The text names the file and says
// what went wrong, ready to be shown to the user.
class QueueFileError : public std::runtime_error {
public:
    explicit QueueFileError(const QString &text)
        : std::runtime_error(text.toStdString())
        , m_text(text)
    {
    }
    const QString &text() const { return m_text; }

private:
    QString m_text;
};
