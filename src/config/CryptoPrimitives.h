#pragma once

#include <QByteArrayView>

#include <array>
#include <cstddef>
#include <span>

struct evp_cipher_ctx_st;

namespace parcelwick::config {

// The project's only door to libcrypto: the AES-256 block function, SHA-1, random bytes and
// wiping. Everything above it works on plain byte arrays.
namespace Crypto {

inline constexpr std::size_t AesKeySize = 32;
inline constexpr std::size_t AesBlockSize = 16;
inline constexpr std::size_t Sha1Size = 20;

using AesKey = std::array<unsigned char, AesKeySize>;
using AesBlock = std::array<unsigned char, AesBlockSize>;
using Sha1Digest = std::array<unsigned char, Sha1Size>;

// AES-256 (FIPS-197) on single 16-byte blocks, for building chaining modes by hand. The key
// schedule lives until destruction and is wiped by libcrypto then; the caller's key bytes are
// not kept. A libcrypto that cannot provide AES-256 is a broken installation: the process
// stops with a message rather than storing or returning a wrong value.
class Aes256 {
public:
    explicit Aes256(const AesKey &key);
    ~Aes256();
    Aes256(const Aes256 &) = delete;
    Aes256 &operator=(const Aes256 &) = delete;

    [[nodiscard]] AesBlock encrypt(const AesBlock &in);
    [[nodiscard]] AesBlock decrypt(const AesBlock &in);

private:
    evp_cipher_ctx_st *m_encrypt = nullptr;
    evp_cipher_ctx_st *m_decrypt = nullptr;
};

[[nodiscard]] Sha1Digest sha1(QByteArrayView data);

// Fills out from libcrypto's generator; should that fail, from the kernel's (getrandom).
void randomBytes(std::span<unsigned char> out);

// Overwrites memory with zeros in a way the compiler cannot drop.
void cleanse(void *data, std::size_t size);

template <typename T> void cleanse(T &buffer)
{
    cleanse(std::data(buffer), std::size(buffer) * sizeof(*std::data(buffer)));
}

} // namespace Crypto

} // namespace parcelwick::config
