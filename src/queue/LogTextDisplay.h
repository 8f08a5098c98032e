#pragma once

#include <QString>

namespace parcelwick::queue {

// A stored text (a log row's, an attempt's error, a hold reason) as the program shows it to a
// person: protocol::displayedLogText() in the language of the installed translation
// (translations::shownLanguage()). The senders' Polish rows come out in English outside a Polish
// locale, what they hold besides (addresses, a server's reply) as stored; other texts as they are.
// The stored texts themselves never change.
[[nodiscard]] QString displayLogText(const QString &stored);

} // namespace parcelwick::queue
