#pragma once

#include <QString>

namespace parcelwick::automation {

// Checks of what a caller hands over, made before anything is stored. Each throws
// std::invalid_argument with the text the call is answered with (Parcelwick.Error.Failed); the
// arguments are untrusted.
namespace CallArguments {

// The recipient field of a message: the e-mail recipients, or the SMS number when smsNumber.
// Refused when it takes more than AdresatSize bytes as UTF-8, since the queue would cut it and a
// cut address is another address, and when it holds a control character (CR, LF, tab, NUL...),
// which no address or number needs and CR or LF could end a command or header line with.
void checkRecipientField(const QString &field, bool smsNumber);

// One envelope address of a message handed over whole; role names it in the error
// ("envelope sender", "envelope recipient"). Refused by envelopeAddressFault()'s rule, which the
// send applies too.
void checkEnvelopeAddress(const QString &address, const QString &role);

} // namespace CallArguments

} // namespace parcelwick::automation
