/*
 * Builds the sendmail settings from the settings file of a data folder. The result starts out
 * holding the defaults, and each key found overrides one field, so a read that throws halfway
 * still returns usable settings: what was taken before the exception stays, the rest keeps its
 * default.
 */
#include "config/SendmailSettings.h"

#include "config/ConfigTypes.h"
#include "config/IniFile.h"
#include "config/SettingsKeys.h"

#include <QDir>

namespace parcelwick::config {

using namespace Qt::StringLiterals;

SendmailSettings SendmailSettings::read(const QString &dataFolder)
{
    SendmailSettings settings;
    // Set before the try block, so the path is filled in even when the file cannot be read.
    settings.aliasesFile = QDir(dataFolder).filePath(u"aliases"_s);
    try {
        const IniFile ini(settingsFilePath(dataFolder));
        const QString aliases = ini.readString(keys::sendmail::Section, keys::sendmail::Aliases, {});
        // A relative "mail/../list" under /data becomes /data/list; an absolute path keeps its
        // place.
        if (!aliases.isEmpty())
            settings.aliasesFile = QDir::cleanPath(QDir(dataFolder).absoluteFilePath(aliases));
        const QString rewrite = ini.readString(keys::sendmail::Section, keys::sendmail::RewriteFrom, {}).toLower();
        if (rewrite == u"always")
            settings.rewriteFrom = FromRewrite::Always;
        else if (rewrite == u"never")
            settings.rewriteFrom = FromRewrite::Never;
        settings.envelopeFromAccount = ini.readString(keys::sendmail::Section, keys::sendmail::EnvelopeFrom, {})
                                           .compare(u"account", Qt::CaseInsensitive) == 0;
        settings.notices = ini.readBool(keys::sendmail::Section, keys::sendmail::Notices, true);
    } catch (const std::exception &) {
        // The settings file itself is reported where the queue reads it.
    }
    return settings;
}

} // namespace parcelwick::config
