#pragma once

#include <QString>

#include <stdexcept>

// A failure of a delivery attempt; the text is what the log row records after
// "Niepowodzenie wysyłki e-mail: ERROR: " or the SMS equivalent.
class ChannelError : public std::runtime_error {
public:
    explicit ChannelError(const QString &text);
    const QString &text() const { return m_text; }

private:
    QString m_text;
};
