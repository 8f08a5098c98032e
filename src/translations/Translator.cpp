#include "translations/Translator.h"

#include <QCoreApplication>
#include <QTranslator>

namespace parcelwick::translations {

using namespace Qt::StringLiterals;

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
    return translator;
}

} // namespace parcelwick::translations
