#pragma once

#include "sasl/Sasl.h"

#include <QCryptographicHash>

#include <array>

namespace parcelwick::sasl {

// One-time passwords (RFC 2289) and the OTP mechanism (RFC 2444) that sends them; SMTPPass is
// the secret pass phrase.
namespace Otp {

using Value = std::array<unsigned char, 8>;

// The challenge "otp-<alg> <seq> <seed> [ext[,...]]" (RFC 2243), read from untrusted text.
struct Challenge {
    QCryptographicHash::Algorithm algorithm; // Md4, Md5 or Sha1
    int sequence;
    QByteArray seed; // in lower case, as it is hashed
    bool extended;   // the server accepts "hex:"/"word:" responses
};

// Throws ChannelError when the text is not such a challenge, names another algorithm, or has a
// sequence number above 9999 or a seed that is not 1 to 16 letters and digits.
Challenge parseChallenge(const QByteArray &text);

// The one-time password: the folded hash of seed and pass phrase, hashed `sequence` more times.
Value compute(QCryptographicHash::Algorithm algorithm, const QByteArray &seed, const QByteArray &passPhrase,
              int sequence);

// "9E87 6134 D904 99DD"
QByteArray toHex(const Value &value);
// "INCH SEA ANNE LONG AHEM TOUR": six dictionary words, the last two bits a checksum.
QByteArray toSixWords(const Value &value);

} // namespace Otp

class SaslOtp : public SaslMechanism {
public:
    enum class ResponseForm { Hex, Words };

    explicit SaslOtp(const SaslCredentials &credentials, ResponseForm form = ResponseForm::Hex);
    QByteArray name() const override { return "OTP"; }
    bool canTakePart() const override;
    // An empty authorization identity, NUL, the user name.
    std::optional<QByteArray> initialResponse() override;
    // To the OTP challenge: "hex:" or "word:" and the password when the server said "ext",
    // otherwise the plain six words, which every OTP server accepts.
    QByteArray respond(const QByteArray &challenge) override;

private:
    QString m_user;
    QString m_passPhrase;
    ResponseForm m_form;
    int m_step = 0;
};

} // namespace parcelwick::sasl
