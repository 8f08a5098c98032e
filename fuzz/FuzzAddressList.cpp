// The recipient list and the sender mailbox on any text. No mailbox that comes back may hold
// a line break or NUL.
#include "FuzzInput.h"

#include "channels/ChannelError.h"
#include "mime/AddressList.h"

#include <cstdlib>

using namespace parcelwick::channels;
using namespace parcelwick::mime;

namespace {
void check(const MailAddress &mailbox)
{
    for (const QString *part : {&mailbox.name, &mailbox.address})
        if (part->contains(u'\r') || part->contains(u'\n') || part->contains(QChar(0)))
            std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzzBytes(data, size));
    try {
        for (const MailAddress &mailbox : AddressList::parse(text))
            check(mailbox);
    } catch (const ChannelError &) {
    }
    const qsizetype cut = text.indexOf(u'|');
    try {
        check(AddressList::parseSender(text.left(cut), cut < 0 ? QString() : text.mid(cut + 1)));
    } catch (const ChannelError &) {
    }
    return 0;
}
