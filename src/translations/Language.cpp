#include "translations/Language.h"

namespace parcelwick::translations {

using namespace Qt::StringLiterals;

namespace {
bool isPolish(QStringView locale)
{
    // language[_territory][.codeset][@modifier]
    if (!locale.startsWith(u"pl"))
        return false;
    return locale.size() == 2 || locale.at(2) == u'_' || locale.at(2) == u'.' || locale.at(2) == u'@';
}
} // namespace

Language languageOf(const QProcessEnvironment &environment)
{
    for (const QString &name : {u"LANGUAGE"_s, u"LC_ALL"_s, u"LC_MESSAGES"_s, u"LANG"_s}) {
        // LANGUAGE is a list of preferences; the first is the one asked for.
        const QStringList entries = environment.value(name).split(u':', Qt::SkipEmptyParts);
        if (!entries.isEmpty())
            return isPolish(entries.constFirst()) ? Language::Polish : Language::English;
    }
    return Language::English;
}

Language processLanguage()
{
    return languageOf(QProcessEnvironment::systemEnvironment());
}

} // namespace parcelwick::translations
