/*
 * Translates a stored text for the reader, asking the environment for the language on each call;
 * an unset variable counts as empty.
 */
#include "clienttext/ReaderText.h"

#include "protocol/LogTexts.h"

#include <cstdlib>

namespace parcelwick::clienttext {

std::string readerText(std::string_view stored)
{
    const protocol::Language language = protocol::languageOfLocale([](const char *name) {
        const char *value = std::getenv(name);
        return std::string_view(value ? value : "");
    });
    return protocol::displayedLogText(stored, language);
}

} // namespace parcelwick::clienttext
