#pragma once

#include <QString>

// Something that makes the benchmark run meaningless (a process that would not start, a call
// that failed); main() prints the text and ends with exit code 1.
class BenchError {
public:
    explicit BenchError(QString text)
        : m_text(std::move(text))
    {
    }
    const QString &text() const { return m_text; }

private:
    QString m_text;
};
