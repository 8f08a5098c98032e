#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace parcelwick::config {

// The protected form of the passwords in parcelwick.ini. It is a file format shared with other
// installations that use the same passphrase, so every byte is fixed: AES-256 under a key derived
// from the passphrase, an 8-byte nonce in front, CFB-8 below 16 bytes and CBC with block stealing
// from 16 bytes on, then Base64, then upper-case hexadecimal. Password bytes are UTF-8.
// Every function here is reentrant and never throws.

// Returns the stored form of APassword under the build's passphrase, with a fresh nonce
// (so two calls give different values); the empty password gives the empty string.
[[nodiscard]] QString EncryptPassword(const QString &APassword);

// Returns the password that a stored value holds under the build's passphrase. Input is
// untrusted and nothing is reported: a value that is not a protected value (typed by hand,
// truncated, lower-case hex) gives the empty string or a meaningless password. Upper-case hex
// is read as the hex layer, anything else as the Base64 text itself.
[[nodiscard]] QString DecryptPassword(const QString &AValue);

// True when value has the shape of the stored form: non-empty, of even length, and made only
// of "0"-"9" and "A"-"F".
[[nodiscard]] bool isProtectedForm(QStringView value);

// The same operations with the passphrase as a parameter, for tests; nonce fixes the 8 nonce
// bytes (never do that outside a test). An empty passphrase is a programming error.
namespace PasswordProtection {
using Nonce = std::array<unsigned char, 8>;

[[nodiscard]] QString encryptWith(QStringView passphrase, const QString &password,
                                  const std::optional<Nonce> &nonce = std::nullopt);
[[nodiscard]] QString decryptWith(QStringView passphrase, const QString &value);

// The PARCELWICK_CRYPTO_PASSPHRASE build setting.
[[nodiscard]] QString buildPassphrase();
} // namespace PasswordProtection

} // namespace parcelwick::config
