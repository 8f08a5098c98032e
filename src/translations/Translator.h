#pragma once

#include "translations/Language.h"

class QTranslator;

namespace parcelwick::translations {

// Installs on the running application the translation of the programs' texts into language, built
// into the program. Polish needs none: the texts are written in it. Returns the translator, which
// the application owns; null for Polish, and when the translation cannot be loaded (a warning
// says so, and the texts stay Polish).
QTranslator *installTranslation(Language language);

// The language the program's texts are shown in now: English while the translator that
// installTranslation() made lives, else Polish.
[[nodiscard]] Language shownLanguage();

} // namespace parcelwick::translations
