// Prints every section and key the settings reader knows (config/SettingsKeys.h), one
// "section<TAB>key" line each, for reference_pages.py, which holds parcelwick.ini(5) to them.

#include "config/SettingsKeys.h"

#include <QString>

#include <cstdio>

int main()
{
    for (const parcelwick::config::keys::SettingsKey &key : parcelwick::config::keys::SettingsKeys)
        std::printf("%s\t%s\n", key.section.toString().toUtf8().constData(), key.name.toString().toUtf8().constData());
    return 0;
}
