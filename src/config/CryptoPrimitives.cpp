/*
 * Wraps libcrypto behind fixed-size byte arrays. An AES-256 object holds one keyed context for
 * each direction and runs single blocks through them; free functions beside it hash, fill with
 * random bytes and wipe. A cipher failure stops the process through qFatal, so encrypt() and
 * decrypt() have no error result for callers to check. Random bytes fall back to a second
 * generator instead.
 */
#include "config/CryptoPrimitives.h"

#include <QRandomGenerator>
#include <QtGlobal>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace parcelwick::config {

namespace Crypto {

namespace {
[[noreturn]] void libcryptoFailed(const char *what)
{
    char reason[256] = "no reason given";
    // Takes the oldest queued error. With an empty queue the code is 0 and the text set above
    // stays.
    if (const unsigned long code = ERR_get_error())
        ERR_error_string_n(code, reason, sizeof reason);
    qFatal("libcrypto cannot %s: %s", what, reason);
}

// ECB without padding on exactly one block is the bare block function.
EVP_CIPHER_CTX *newBlockContext(const AesKey &key, int encrypting)
{
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    if (!context)
        libcryptoFailed("allocate a cipher context");
    if (EVP_CipherInit_ex(context, EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypting) != 1 ||
        EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
        EVP_CIPHER_CTX_free(context);
        libcryptoFailed("set up AES-256");
    }
    return context;
}

AesBlock runBlock(EVP_CIPHER_CTX *context, const AesBlock &in)
{
    AesBlock out;
    int written = 0;
    // With padding off, 16 bytes in must give 16 bytes out at once, so another count is treated as
    // a failure too.
    if (EVP_CipherUpdate(context, out.data(), &written, in.data(), int(in.size())) != 1 || written != int(out.size()))
        libcryptoFailed("run the AES-256 block function");
    return out;
}
} // namespace

Aes256::Aes256(const AesKey &key)
    : m_encrypt(newBlockContext(key, 1))
{
    // A failure here leaves the constructor through qFatal, so m_encrypt needs no cleanup path.
    m_decrypt = newBlockContext(key, 0);
}

Aes256::~Aes256()
{
    EVP_CIPHER_CTX_free(m_encrypt);
    EVP_CIPHER_CTX_free(m_decrypt);
}

AesBlock Aes256::encrypt(const AesBlock &in)
{
    return runBlock(m_encrypt, in);
}

AesBlock Aes256::decrypt(const AesBlock &in)
{
    return runBlock(m_decrypt, in);
}

Sha1Digest sha1(QByteArrayView data)
{
    Sha1Digest digest;
    SHA1(reinterpret_cast<const unsigned char *>(data.data()), std::size_t(data.size()), digest.data());
    return digest;
}

void randomBytes(std::span<unsigned char> out)
{
    if (RAND_bytes(out.data(), int(out.size())) == 1)
        return;
    // One 32-bit number is drawn for each byte, and the cast keeps its low 8 bits.
    for (unsigned char &byte : out)
        byte = static_cast<unsigned char>(QRandomGenerator::system()->generate());
}

void cleanse(void *data, std::size_t size)
{
    OPENSSL_cleanse(data, size);
}

} // namespace Crypto

} // namespace parcelwick::config
