/*
 * Hands protocol::languageOfLocale() a lookup over a Qt environment; a variable that is unset
 * reaches it as an empty string.
 */
#include "translations/Language.h"

namespace parcelwick::translations {

Language languageOf(const QProcessEnvironment &environment)
{
    return protocol::languageOfLocale(
        [&environment](const char *name) { return environment.value(QString::fromLatin1(name)).toStdString(); });
}

Language processLanguage()
{
    return languageOf(QProcessEnvironment::systemEnvironment());
}

} // namespace parcelwick::translations
