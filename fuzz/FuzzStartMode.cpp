// The command-line switches: one argument per line of the input.
#include "FuzzInput.h"

#include "startup/StartMode.h"

using namespace parcelwick::startup;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QStringList arguments = QString::fromUtf8(fuzzBytes(data, size)).split(u'\n');
    (void)parseStartMode(arguments);
    return 0;
}
