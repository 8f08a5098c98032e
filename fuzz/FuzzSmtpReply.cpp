// The SMTP reply reader on any bytes, fed in pieces whose sizes come from the input itself.
#include "FuzzInput.h"

#include "channels/ChannelError.h"
#include "smtp/SmtpReply.h"

#include <cstdlib>

using namespace parcelwick::channels;
using namespace parcelwick::smtp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = 1 + data[0] % 64;
    SmtpReplyParser parser;
    try {
        for (size_t at = 1; at < size; at += piece) {
            parser.feed(fuzzBytes(data + at, std::min(piece, size - at)));
            while (const std::optional<SmtpReply> reply = parser.take()) {
                if (reply->code < 0 || reply->code > 999)
                    std::abort();
                (void)reply->text();
            }
        }
    } catch (const ChannelError &) {
    }
    return 0;
}
