/*
 * Stops a recipient field or envelope address that must not be stored, with refuse() as the way
 * out for each fault; a check that returns has found none.
 */
#include "automation/CallArguments.h"

#include "channels/ChannelError.h"
#include "protocol/EnvelopeAddress.h"
#include "protocol/FieldLimits.h"

#include <algorithm>
#include <stdexcept>

using namespace parcelwick::channels;
using namespace parcelwick::protocol;

namespace parcelwick::automation {

using namespace Qt::StringLiterals;

namespace {
// Must stay noreturn: the refusing cases in checkEnvelopeAddress end with it and have no break.
[[noreturn]] void refuse(const QString &text)
{
    throw std::invalid_argument(text.toStdString());
}
} // namespace

namespace CallArguments {

void checkRecipientField(const QString &field, bool smsNumber)
{
    const QString name = smsNumber ? u"number"_s : u"recipient field"_s;
    // Counted in UTF-8 bytes, not characters, so "é" takes two. The error gives the sizes and
    // leaves out the overlong text.
    if (const qsizetype bytes = field.toUtf8().size(); bytes > AdresatSize)
        refuse(u"the %1 is %2 bytes; at most %3 fit"_s.arg(name).arg(bytes).arg(AdresatSize));
    const auto control = [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; };
    // Both values go into one arg() call, so a "%1" inside the field stays text and is not
    // replaced.
    if (std::any_of(field.begin(), field.end(), control))
        refuse(u"the %1 \"%2\" holds a control character"_s.arg(name, printable(field)));
}

void checkEnvelopeAddress(const QString &address, const QString &role)
{
    // There is no default label: a new fault value needs its own case, or its address would pass.
    switch (envelopeAddressFault(address.toUtf8().toStdString())) {
    case EnvelopeAddressFault::None:
        return;
    case EnvelopeAddressFault::ControlCharacter:
        refuse(u"the %1 \"%2\" holds a control character"_s.arg(role, printable(address)));
    case EnvelopeAddressFault::Blank:
        refuse(u"the %1 \"%2\" holds a blank outside a quoted local part"_s.arg(role, address));
    case EnvelopeAddressFault::AngleBracket:
        refuse(u"the %1 \"%2\" holds \"<\" or \">\" outside a quoted local part"_s.arg(role, address));
    }
}

} // namespace CallArguments

} // namespace parcelwick::automation
