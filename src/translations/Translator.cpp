#include "translations/Translator.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTranslator>

namespace parcelwick::translations {

using namespace Qt::StringLiterals;

namespace {
// The translator installTranslation() made last; null once it is deleted (as its owner, the
// application, or a test that took it off again deletes it).
QPointer<QTranslator> &englishTranslator()
{
    static QPointer<QTranslator> translator;
    return translator;
}
} // namespace

QTranslator *installTranslation(Language language)
{
    if (language == Language::Polish)
        return nullptr;
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(u":/parcelwick/translations/parcelwick_en.qm"_s) ||
        !QCoreApplication::installTranslator(translator)) {
        qWarning("Parcelwick: the English translation cannot be loaded; the texts stay Polish");
        delete translator;
        return nullptr;
    }
    englishTranslator() = translator;
    return translator;
}

Language shownLanguage()
{
    return englishTranslator() ? Language::English : Language::Polish;
}

} // namespace parcelwick::translations
