// DecryptPassword on any text: it must return, never crash or read out of bounds. A value that
// EncryptPassword made must decrypt to the password again.
#include "FuzzInput.h"

#include "config/PasswordProtection.h"

#include <cstdlib>

using namespace parcelwick::config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzzBytes(data, size));
    (void)DecryptPassword(text);
    (void)isProtectedForm(text);
    if (size <= 64 && DecryptPassword(EncryptPassword(text)) != text)
        std::abort();
    return 0;
}
