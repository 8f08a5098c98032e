/*
 * Returns a stored text unchanged when the shown language is Polish, and otherwise passes it as
 * UTF-8 through protocol::displayedLogText() for that language.
 */
#include "queue/LogTextDisplay.h"

#include "protocol/LogTexts.h"
#include "translations/Translator.h"

namespace parcelwick::queue {

QString displayLogText(const QString &stored)
{
    const translations::Language language = translations::shownLanguage();
    if (language == translations::Language::Polish)
        return stored;
    return QString::fromStdString(protocol::displayedLogText(stored.toStdString(), language));
}

} // namespace parcelwick::queue
