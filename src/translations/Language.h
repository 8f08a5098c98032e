#pragma once

#include <QProcessEnvironment>

namespace parcelwick::translations {

// The languages the programs speak: Polish, the language of their source texts, and English.
enum class Language { Polish, English };

// The language the locale of environment asks for. The first of LANGUAGE (its first entry; it may
// be a colon-separated list), LC_ALL, LC_MESSAGES and LANG that is set and not empty names the
// locale: "pl" and "pl_PL.UTF-8" (any territory, code set or modifier) are Polish, anything else
// ("C", "C.UTF-8", "en_US.UTF-8") or none at all is English. Only the names count: the locale need
// not be installed.
[[nodiscard]] Language languageOf(const QProcessEnvironment &environment);

// languageOf() the environment of this process.
[[nodiscard]] Language processLanguage();

} // namespace parcelwick::translations
