#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace parcelwick::config {

class IniFile;

// What one configuration object read from the settings file, key by key. A save writes a key
// only when it is missing from the file, when the object changed the value since reading it, or
// when the file still holds the value as read but in a form the object does not write (a
// hexadecimal port, a password in plain text). So an object never puts back stale values over
// what another object saved in the meantime, and an unchanged password keeps its stored form
// even when it was read with another passphrase.
class SettingsMemory {
public:
    QString readString(const IniFile &ini, QStringView section, QStringView key, const QString &defaultValue);
    int readInteger(const IniFile &ini, QStringView section, QStringView key, int defaultValue);
    bool readBool(const IniFile &ini, QStringView section, QStringView key, bool defaultValue);
    // A value in the protected form is decrypted; any other value (typed by hand) is the password
    // itself, and is written back protected at the next save.
    QString readPassword(const IniFile &ini, QStringView section, QStringView key);
    // A password whose protected form can outgrow the 2047 characters a value is read up to (an
    // OAuth 2.0 refresh token): the form is split over key, "key.2", "key.3" ... in pieces of at
    // most SplitPieceLength characters, and read back up to the first piece missing or empty.
    // Otherwise as readPassword(); a value typed by hand is also the password itself.
    QString readSplitPassword(const IniFile &ini, QStringView section, QStringView key);
    static constexpr qsizetype SplitPieceLength = 2000;

    // Starts a save: forgets what an earlier save that failed midway had staged.
    void beginSave() { m_written.clear(); }
    // Each changes the file's content in memory when the key must be written.
    void writeString(IniFile &ini, QStringView section, QStringView key, const QString &value);
    void writeInteger(IniFile &ini, QStringView section, QStringView key, int value);
    void writeBool(IniFile &ini, QStringView section, QStringView key, bool value);
    void writePassword(IniFile &ini, QStringView section, QStringView key, const QString &password);
    // Writes what readSplitPassword() reads; pieces the file held beyond the new ones are emptied.
    void writeSplitPassword(IniFile &ini, QStringView section, QStringView key, const QString &password);
    // Saves the file when a write changed it and remembers what was written. Throws
    // ConfigError; what this object remembers is then as before, so a later save tries again.
    void finishSave(IniFile &ini);

private:
    struct Read {
        std::optional<QString> stored; // the file's value as read, nullopt when missing
        QString value;                 // the value the object took from it, as the object writes it
    };
    // What to do with a key whose canonical text is now `text`: true when it must be written.
    bool mustWrite(const IniFile &ini, QStringView section, QStringView key, const QString &text,
                   bool storedFormIsOurs) const;
    // The same with the file's current value given (the joined pieces of a split password).
    bool mustWrite(const std::optional<QString> &now, QStringView section, QStringView key, const QString &text,
                   bool storedFormIsOurs) const;
    void remember(QStringView section, QStringView key, std::optional<QString> stored, QString value);
    const Read *recalled(QStringView section, QStringView key) const;
    void stage(QStringView section, QStringView key, const QString &stored, const QString &value);

    QHash<QString, Read> m_read;
    QHash<QString, Read> m_written; // by the save in progress
};

} // namespace parcelwick::config
