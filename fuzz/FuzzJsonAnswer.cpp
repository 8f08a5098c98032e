// A gateway's answer as the senders read it, and the compact writer: the compact text of an
// answer must parse again to the same text.
#include "FuzzInput.h"

#include "channels/ChannelError.h"
#include "http/JsonAnswer.h"

#include <cstdlib>

using namespace parcelwick::channels;
using namespace parcelwick::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        const JsonAnswer answer = JsonAnswer::parseObject(QString::fromUtf8(fuzzBytes(data, size)));
        const JsonAnswer again = JsonAnswer::parseObject(answer.text());
        if (again.text() != answer.text() || again.members().size() != answer.members().size())
            std::abort();
    } catch (const ChannelError &) {
    }
    return 0;
}
