/*
 * Answers an OTP challenge with a one-time password derived from the pass phrase, which itself is
 * never sent. SaslOtp first sends the user name, then hands the server's challenge to
 * parseChallenge(), its algorithm, seed and count to compute(), and the resulting 64-bit value to
 * toHex() or toSixWords(). m_step orders this: 0 before the user name, 1 while the challenge is
 * awaited, 2 once the password is returned.
 */
#include "sasl/SaslOtp.h"

#include "channels/ChannelError.h"
#include "sasl/OtpDictionary.h"

using namespace parcelwick::channels;

namespace parcelwick::sasl {

using namespace Qt::StringLiterals;

namespace Otp {

namespace {

// Being noreturn, this lets parseChallenge() rely on each check it has passed, such as there being
// at least three tokens.
[[noreturn]] void malformed(const QString &why)
{
    throw ChannelError(u"The SMTP server sent a malformed OTP challenge: "_s % why);
}

bool isAsciiAlphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Folds a digest to 64 bits as RFC 2289, appendix A does. For SHA-1 that code XORs the digest's
// 32-bit words and stores them in little-endian order, which the published test vectors follow.
Value fold(QCryptographicHash::Algorithm algorithm, const QByteArray &digest)
{
    Value value{};
    const auto *bytes = reinterpret_cast<const unsigned char *>(digest.constData());
    if (algorithm == QCryptographicHash::Sha1) {
        auto word = [&](int i) {
            return quint32(bytes[4 * i]) << 24 | quint32(bytes[4 * i + 1]) << 16 | quint32(bytes[4 * i + 2]) << 8 |
                   quint32(bytes[4 * i + 3]);
        };
        // The five 32-bit words of a SHA-1 digest, read big-endian, shrink to two: the even ones
        // and the odd ones.
        const quint32 first = word(0) ^ word(2) ^ word(4);
        const quint32 second = word(1) ^ word(3);
        for (int i = 0; i < 4; ++i) {
            // The lowest byte goes first, so a first of 0x01020304 is stored as 04 03 02 01.
            value[i] = static_cast<unsigned char>(first >> (8 * i));
            value[4 + i] = static_cast<unsigned char>(second >> (8 * i));
        }
    } else {
        // MD4 and MD5 digests have 16 bytes; the two halves are XORed.
        for (int i = 0; i < 8; ++i)
            value[i] = bytes[i] ^ bytes[i + 8];
    }
    return value;
}

quint64 toInteger(const Value &value)
{
    quint64 integer = 0;
    for (const unsigned char byte : value)
        integer = integer << 8 | byte;
    return integer;
}

} // namespace

Challenge parseChallenge(const QByteArray &text)
{
    // simplified() trims and collapses white space, so extra blanks make no empty tokens. "otp-md5
    // 99 Ab1 ext" yields sequence 99, seed "ab1" and extended true.
    const QList<QByteArray> tokens = text.simplified().split(' ');
    if (tokens.size() < 3)
        malformed(u"it is not \"otp-<algorithm> <sequence> <seed>\""_s);
    Challenge challenge{};
    const QByteArray algorithm = tokens[0].toLower();
    if (algorithm == "otp-md4")
        challenge.algorithm = QCryptographicHash::Md4;
    else if (algorithm == "otp-md5")
        challenge.algorithm = QCryptographicHash::Md5;
    else if (algorithm == "otp-sha1")
        challenge.algorithm = QCryptographicHash::Sha1;
    else
        malformed(u"unknown algorithm \"%1\""_s.arg(QString::fromLatin1(tokens[0].left(20))));

    // A huge count would keep us hashing for minutes; real servers count down from a few hundred.
    const QByteArray &sequence = tokens[1];
    const bool digits = std::all_of(sequence.cbegin(), sequence.cend(), [](char c) { return c >= '0' && c <= '9'; });
    // The length limit also keeps toInt() from overflowing. It counts leading zeros: "0099" is 99,
    // but "00100" is refused.
    if (!digits || sequence.size() > 4)
        malformed(u"the sequence number is not a number from 0 to 9999"_s);
    challenge.sequence = sequence.toInt();

    const QByteArray &seed = tokens[2];
    if (seed.isEmpty() || seed.size() > 16 || !std::all_of(seed.cbegin(), seed.cend(), isAsciiAlphanumeric))
        malformed(u"the seed is not 1 to 16 letters and digits"_s);
    challenge.seed = seed.toLower();

    // The comma is part of the prefix so that a word such as "extra" does not count as "ext".
    // Tokens after the fourth are ignored.
    challenge.extended = tokens.size() > 3 && (tokens[3].toLower() == "ext" || tokens[3].toLower().startsWith("ext,"));
    return challenge;
}

Value compute(QCryptographicHash::Algorithm algorithm, const QByteArray &seed, const QByteArray &passPhrase,
              int sequence)
{
    // Only the seed is lower-cased; the pass phrase is hashed with its case as given.
    const QByteArray start = seed.toLower() + passPhrase;
    Value value = fold(algorithm, QCryptographicHash::hash(start, algorithm));
    // A sequence of 0 skips the loop and leaves the first folded hash, so n means n + 1 hashes in
    // all. Each round hashes the eight folded bytes, not the full digest.
    for (int i = 0; i < sequence; ++i) {
        const QByteArray previous(reinterpret_cast<const char *>(value.data()), qsizetype(value.size()));
        value = fold(algorithm, QCryptographicHash::hash(previous, algorithm));
    }
    return value;
}

QByteArray toHex(const Value &value)
{
    const QByteArray hex =
        QByteArray(reinterpret_cast<const char *>(value.data()), qsizetype(value.size())).toHex().toUpper();
    return hex.mid(0, 4) + ' ' + hex.mid(4, 4) + ' ' + hex.mid(8, 4) + ' ' + hex.mid(12, 4);
}

QByteArray toSixWords(const Value &value)
{
    const quint64 bits = toInteger(value);
    // The checksum is the sum of the 32 two-bit pairs, of which the last word keeps the low two
    // bits. 64 + 2 bits make six indexes of 11 bits; the loop below takes bits 63 to 9.
    int checksum = 0;
    for (int shift = 0; shift < 64; shift += 2)
        checksum += int((bits >> shift) & 3);
    QByteArrayList words;
    for (int i = 0; i < 5; ++i)
        words << OtpDictionary::word(int((bits >> (53 - 11 * i)) & 0x7FF));
    // The nine bits left over move up to make room for the checksum. For 9E87 6134 D904 99DD they
    // are 477 and the pairs sum to 44, so the index is 477 * 4 + 0 = 1908.
    words << OtpDictionary::word(int((bits & 0x1FF) << 2) | (checksum & 3));
    return words.join(' ');
}

} // namespace Otp

SaslOtp::SaslOtp(const SaslCredentials &credentials, ResponseForm form)
    : m_user(credentials.user)
    , m_passPhrase(credentials.password)
    , m_form(form)
{
}

bool SaslOtp::canTakePart() const
{
    return !m_user.isEmpty();
}

std::optional<QByteArray> SaslOtp::initialResponse()
{
    m_step = 1;
    // The NUL is a char, not a string literal, which would end at once and add nothing.
    return '\0' + m_user.toUtf8();
}

QByteArray SaslOtp::respond(const QByteArray &challenge)
{
    if (m_step == 0 && challenge.isEmpty())
        return *initialResponse();
    if (m_step != 1)
        throw ChannelError(u"The SMTP server sent OTP an unexpected challenge"_s);
    const Otp::Challenge parsed = Otp::parseChallenge(challenge);
    const Otp::Value value = Otp::compute(parsed.algorithm, parsed.seed, m_passPhrase.toUtf8(), parsed.sequence);
    // Reached only when the challenge parsed; a malformed one throws with the step still at 1.
    m_step = 2;
    if (!parsed.extended)
        return Otp::toSixWords(value);
    if (m_form == ResponseForm::Hex)
        return "hex:" + Otp::toHex(value);
    return "word:" + Otp::toSixWords(value);
}

} // namespace parcelwick::sasl
