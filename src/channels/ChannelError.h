#pragma once

#include "core/Error.h"

// A failure of a delivery attempt; the text is what the log row records after
// "Niepowodzenie wysyłki e-mail: ERROR: " or the SMS equivalent.
class ChannelError : public ParcelwickError {
public:
    using ParcelwickError::ParcelwickError;
};

// Untrusted text as an error text may quote it: control characters written as \xNN, so no line
// break or escape sequence reaches a log row raw.
inline QString printable(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}
