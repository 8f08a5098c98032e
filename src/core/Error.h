#pragma once

#include <QString>

#include <stdexcept>

namespace parcelwick::core {

// The one base of this program's errors. The text is ready to be shown to the user; what()
// holds the same text in UTF-8, for code that only knows std::exception.
class ParcelwickError : public std::runtime_error {
public:
    explicit ParcelwickError(const QString &text)
        : std::runtime_error(text.toStdString())
        , m_text(text)
    {
    }
    const QString &text() const { return m_text; }

private:
    QString m_text;
};

// The text of any error: a ParcelwickError's own, else what() read as UTF-8.
inline QString errorText(const std::exception &e)
{
    if (const auto *ours = dynamic_cast<const ParcelwickError *>(&e))
        return ours->text();
    return QString::fromUtf8(e.what());
}

} // namespace parcelwick::core
