#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace parcelwick::protocol {

// The languages the programs speak to people: Polish, the language of the texts the log keeps,
// and English.
enum class Language { Polish, English };

// The language a locale asks for. variable(name) gives an environment variable's value (empty
// when it is not set). The first of LANGUAGE (its first entry; it may be a colon-separated list),
// LC_ALL, LC_MESSAGES and LANG that is set and not empty names the locale: "pl" and
// "pl_PL.UTF-8" (any territory, code set or modifier) are Polish, anything else ("C", "C.UTF-8",
// "en_US.UTF-8") or none at all is English. Only the names count: the locale need not be
// installed. The server and the clients without Qt decide alike through this.
template <typename Variable> [[nodiscard]] Language languageOfLocale(Variable variable)
{
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string value(variable(name));
        // LANGUAGE is a list of preferences; the first (not empty) is the one asked for.
        std::string_view first;
        for (std::size_t begin = 0; begin <= value.size() && first.empty();) {
            const std::size_t end = std::min(value.find(':', begin), value.size());
            first = std::string_view(value).substr(begin, end - begin);
            begin = end + 1;
        }
        if (first.empty())
            continue;
        // language[_territory][.codeset][@modifier]
        const bool polish =
            first.starts_with("pl") && (first.size() == 2 || first[2] == '_' || first[2] == '.' || first[2] == '@');
        return polish ? Language::Polish : Language::English;
    }
    return Language::English;
}

} // namespace parcelwick::protocol
