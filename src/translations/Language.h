#pragma once

#include "protocol/ReaderLanguage.h"

#include <QProcessEnvironment>

namespace parcelwick::translations {

// The languages the programs speak: Polish, the language of their source texts, and English.
using Language = parcelwick::protocol::Language;

// The language the locale of environment asks for, by protocol::languageOfLocale()'s rule (which
// the clients without Qt follow too): the first of LANGUAGE (its first entry), LC_ALL,
// LC_MESSAGES and LANG that is set and not empty; "pl" and "pl_PL.UTF-8" are Polish, anything
// else or none at all is English.
[[nodiscard]] Language languageOf(const QProcessEnvironment &environment);

// languageOf() the environment of this process.
[[nodiscard]] Language processLanguage();

} // namespace parcelwick::translations
