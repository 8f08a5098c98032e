#pragma once

#include <QString>

namespace parcelwick::queue {

// A log row's text as the console shows it: in the language of the installed translation. The
// senders store their rows in Polish (smtp/SmtpTexts.h, sms/SmsTexts.h), since the log's readers
// rely on those texts; here a row that begins as one of them is written with that text
// translated, and what the sender put in its place (addresses, a server's reply) as stored. A
// PromoSMS status explanation at the start of that part is translated too. Other texts (errors
// no sender wrote) are returned as they are, and so is everything when no translation is
// installed.
[[nodiscard]] QString displayLogText(const QString &stored);

} // namespace parcelwick::queue
