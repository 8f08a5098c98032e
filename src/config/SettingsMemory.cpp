/*
 * Remembers, for each key read, both the raw text of the file and the value taken from it, and
 * uses the pair to decide what a save has to write. The read methods fill m_read; the write
 * methods compare the file's present text and the object's value with it and stage in m_written
 * what they change. finishSave() moves the staged entries into m_read once the file is saved, so
 * later saves compare with the new state.
 */
#include "config/SettingsMemory.h"

#include "config/IniFile.h"
#include "config/PasswordProtection.h"

#include <utility>

namespace parcelwick::config {

using namespace Qt::StringLiterals;

namespace {
// Lower case because names match without regard to case in the file. The line break keeps the two
// parts apart: without it, "ab" with "c" and "a" with "bc" would give the same key.
QString memoryKey(QStringView section, QStringView key)
{
    return section.toString().toLower() + u'\n' + key.toString().toLower();
}

QString boolText(bool value)
{
    return value ? u"1"_s : u"0"_s;
}
} // namespace

void SettingsMemory::remember(QStringView section, QStringView key, std::optional<QString> stored, QString value)
{
    m_read.insert(memoryKey(section, key), Read{std::move(stored), std::move(value)});
}

// The pointer leads into m_read, so it is good only until the next remember() or finishSave().
const SettingsMemory::Read *SettingsMemory::recalled(QStringView section, QStringView key) const
{
    const auto it = m_read.constFind(memoryKey(section, key));
    return it == m_read.cend() ? nullptr : &*it;
}

QString SettingsMemory::readString(const IniFile &ini, QStringView section, QStringView key,
                                   const QString &defaultValue)
{
    const QString value = ini.readString(section, key, defaultValue);
    // For a missing key the raw text is nullopt while the value is the default, so the next save
    // writes that default out.
    remember(section, key, ini.value(section, key), value);
    return value;
}

int SettingsMemory::readInteger(const IniFile &ini, QStringView section, QStringView key, int defaultValue)
{
    const int value = ini.readInteger(section, key, defaultValue);
    // A port stored in hexadecimal as 24B is remembered with that raw text and the value "587";
    // the difference is what later gets it rewritten in decimal.
    remember(section, key, ini.value(section, key), QString::number(value));
    return value;
}

bool SettingsMemory::readBool(const IniFile &ini, QStringView section, QStringView key, bool defaultValue)
{
    const bool value = ini.readBool(section, key, defaultValue);
    remember(section, key, ini.value(section, key), boolText(value));
    return value;
}

namespace {
// The first piece keeps the plain key, so a value short enough for one piece looks like an
// ordinary one.
QString pieceKey(QStringView key, int piece)
{
    return piece == 1 ? key.toString() : key.toString() + u'.' + QString::number(piece);
}

// The pieces of a split value joined; nullopt when its first key is missing.
std::optional<QString> joinedPieces(const IniFile &ini, QStringView section, QStringView key)
{
    std::optional<QString> joined = ini.value(section, key);
    if (!joined)
        return joined;
    for (int piece = 2;; ++piece) {
        const std::optional<QString> next = ini.value(section, pieceKey(key, piece));
        if (!next || next->isEmpty())
            return joined;
        *joined += *next;
    }
}
} // namespace

QString SettingsMemory::readSplitPassword(const IniFile &ini, QStringView section, QStringView key)
{
    const std::optional<QString> stored = joinedPieces(ini, section, key);
    const QString text = stored.value_or(QString());
    const QString password = isProtectedForm(text) ? DecryptPassword(text) : text;
    // The joined text is remembered, not the first piece, because writeSplitPassword() compares
    // joined texts as well.
    remember(section, key, stored, password);
    return password;
}

QString SettingsMemory::readPassword(const IniFile &ini, QStringView section, QStringView key)
{
    const std::optional<QString> stored = ini.value(section, key);
    const QString text = stored.value_or(QString());
    const QString password = isProtectedForm(text) ? DecryptPassword(text) : text;
    remember(section, key, stored, password);
    return password;
}

bool SettingsMemory::mustWrite(const IniFile &ini, QStringView section, QStringView key, const QString &text,
                               bool storedFormIsOurs) const
{
    return mustWrite(ini.value(section, key), section, key, text, storedFormIsOurs);
}

bool SettingsMemory::mustWrite(const std::optional<QString> &now, QStringView section, QStringView key,
                               const QString &text, bool storedFormIsOurs) const
{
    // If this object and another both changed the value, this one wins, since the object's own
    // change is tested before the file's text is compared.
    const Read *read = recalled(section, key);
    if (!now || !read)
        return true; // missing from the file, or never read: written as the object holds it
    if (text != read->value)
        return true; // changed by this object
    // Unchanged here: rewrite only a value that nobody changed since and that is not in our form.
    return now == read->stored && !storedFormIsOurs;
}

// Kept apart from m_read until the file is on disk; a failed save must not make a value look
// stored.
void SettingsMemory::stage(QStringView section, QStringView key, const QString &stored, const QString &value)
{
    m_written.insert(memoryKey(section, key), Read{stored, value});
}

void SettingsMemory::writeString(IniFile &ini, QStringView section, QStringView key, const QString &value)
{
    // Any stored text counts as our form here, so an unchanged string is left alone.
    if (!mustWrite(ini, section, key, value, true))
        return;
    ini.writeString(section, key, value);
    stage(section, key, ini.value(section, key).value_or(QString()), value);
}

void SettingsMemory::writeInteger(IniFile &ini, QStringView section, QStringView key, int value)
{
    const QString text = QString::number(value);
    const Read *read = recalled(section, key);
    // With 587 read from a hexadecimal text, the value is unchanged but the stored text is not
    // "587", so the key is rewritten unless someone else has changed it since.
    if (!mustWrite(ini, section, key, text, read && read->stored == text))
        return;
    ini.writeInteger(section, key, value);
    stage(section, key, text, text);
}

void SettingsMemory::writeBool(IniFile &ini, QStringView section, QStringView key, bool value)
{
    const QString text = boolText(value);
    const Read *read = recalled(section, key);
    if (!mustWrite(ini, section, key, text, read && read->stored == text))
        return;
    ini.writeBool(section, key, value);
    stage(section, key, text, text);
}

void SettingsMemory::writePassword(IniFile &ini, QStringView section, QStringView key, const QString &password)
{
    const Read *read = recalled(section, key);
    // A password kept in plain text is not in our form; an empty one is stored as empty anyway.
    const bool plainStored = read && read->stored && !read->stored->isEmpty() && !isProtectedForm(*read->stored);
    // The plain passwords are compared, so an unchanged one is not encrypted again.
    if (!mustWrite(ini, section, key, password, !plainStored))
        return;
    const QString stored = EncryptPassword(password);
    ini.writeString(section, key, stored);
    stage(section, key, stored, password);
}

void SettingsMemory::writeSplitPassword(IniFile &ini, QStringView section, QStringView key, const QString &password)
{
    const Read *read = recalled(section, key);
    const bool plainStored = read && read->stored && !read->stored->isEmpty() && !isProtectedForm(*read->stored);
    // The first piece alone would differ from the remembered text of a long value and pass for
    // somebody else's change.
    if (!mustWrite(joinedPieces(ini, section, key), section, key, password, !plainStored))
        return;
    const QString stored = EncryptPassword(password);
    int piece = 1;
    // A form of 4500 characters gives pieces of 2000, 2000 and 500 under key, key.2 and key.3, and
    // leaves piece at 4 for the loop below. The test for piece 1 makes sure that an empty form
    // still overwrites the key itself.
    for (qsizetype at = 0; piece == 1 || at < stored.size(); at += SplitPieceLength, ++piece)
        ini.writeString(section, pieceKey(key, piece), stored.mid(at, SplitPieceLength));
    // A shorter value leaves the old tail behind: emptied, it ends the reading.
    for (; ini.value(section, pieceKey(key, piece)).value_or(QString()).size() > 0; ++piece)
        ini.writeString(section, pieceKey(key, piece), QString());
    stage(section, key, stored, password);
}

void SettingsMemory::finishSave(IniFile &ini)
{
    if (m_written.isEmpty())
        return;
    // m_written is emptied before save(), which may throw; m_read is then untouched, and the next
    // save decides afresh from it.
    QHash<QString, Read> written = std::exchange(m_written, {});
    ini.save();
    // Replaces the entries of the keys just written and keeps those of the others.
    m_read.insert(written);
}

} // namespace parcelwick::config
