#pragma once

#include "core/Error.h"

namespace parcelwick::channels {

// A failure of a delivery attempt; the text is what the log row records after
// "Niepowodzenie wysyłki e-mail: ERROR: " or the SMS equivalent.
class ChannelError : public core::ParcelwickError {
public:
    // What the failure says about trying again: a passing fault, a refusal that will be given
    // again however often the message is tried (the recipient or the message itself), a
    // refusal of the account's credentials, or an account that cannot be used as it is set up
    // (its secret would go without verified TLS, its stored sign-in was revoked, a file it names
    // is missing). Every message would meet the last two.
    enum class Kind { Temporary, Permanent, LoginRefused, AccountUnusable };

    explicit ChannelError(const QString &text, Kind kind = Kind::Temporary)
        : core::ParcelwickError(text)
        , m_kind(kind)
    {
    }
    Kind kind() const { return m_kind; }
    // Whether the failure came before the peer took up this message (no connection, TLS, the
    // greeting, the login, a passing refusal of MAIL FROM, the account's own settings): another
    // account may well take the message. Set where the stage is known; false otherwise.
    bool relayFault() const { return m_relayFault; }
    void setRelayFault(bool value) { m_relayFault = value; }

private:
    Kind m_kind;
    bool m_relayFault = false;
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

} // namespace parcelwick::channels
