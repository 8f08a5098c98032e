#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

namespace parcelwick::config {

// A settings file in the private-profile format. The constructor reads the whole file (a
// missing file is empty); reads and writes work on that copy; save() writes it back.
//
// Only a regular file (or a symbolic link to one) is read or written: whatever else stands at
// the path (a folder, a FIFO, a socket, a device, a symbolic link that leads nowhere) or a file
// that cannot be read reads as empty, is never opened in a way that could block, and is never
// replaced; problem() says what it was.
//
// Section and key names match without regard to case; the first section of a name and its first
// key of a name count. Comments (";", "#"), blank lines, other lines, unknown keys and unknown
// sections are kept as they are, and so are the file's line endings. The file's text is taken as
// UTF-16 when it starts with a byte-order mark, as UTF-8 when it is valid UTF-8 (a UTF-8 mark is
// kept), and as Windows-1250 otherwise, written back as UTF-8. The file's content is untrusted:
// any bytes read without failing.
class IniFile {
public:
    explicit IniFile(const QString &path);
    const QString &path() const { return m_path; }
    // Why the file could not be read, one line naming it ("The settings file … is not a regular
    // file (a FIFO)"); empty when it was read, or when there is none.
    [[nodiscard]] QString problem() const;

    // The value as a read returns it: whitespace around it and one pair of enclosing single or
    // double quotes dropped, cut to its first 2047 characters; nullopt when the key is missing.
    // A section that the file names twice is one section: its keys are read (and rewritten)
    // wherever they stand, the first one counting; repeatedSections() names the repeats.
    [[nodiscard]] std::optional<QString> value(QStringView section, QStringView key) const;
    // One line for each header that repeats an earlier section ("line 12 repeats [SMTP] of line
    // 3: its keys count as that section's"), in file order.
    [[nodiscard]] QStringList repeatedSections() const;
    // The names of the file's sections in file order, each once (as its first header spells it).
    [[nodiscard]] QStringList sectionNames() const;
    [[nodiscard]] QString readString(QStringView section, QStringView key, const QString &defaultValue) const;
    [[nodiscard]] int readInteger(QStringView section, QStringView key, int defaultValue) const;
    // The integer rule with 1 or 0 as the default; any non-zero integer is true.
    [[nodiscard]] bool readBool(QStringView section, QStringView key, bool defaultValue) const;

    // An existing key is rewritten in place; a new key goes after the last key of its section, a
    // new section at the end of the file. The value is quoted when whitespace around it or a pair
    // of enclosing quotes would otherwise be dropped on reading, so value() gives it back as
    // written. Throws ConfigError, changing nothing, for an empty name, a section name holding
    // "]", a key name holding "=" or starting with "[", ";" or "#", or a line break anywhere.
    void writeString(QStringView section, QStringView key, const QString &value);
    void writeInteger(QStringView section, QStringView key, int value); // decimal
    void writeBool(QStringView section, QStringView key, bool value);   // "1" / "0"
    // Every header of the section and the lines under it leave the file; false when it has none.
    bool removeSection(QStringView section);
    // Every header of the section names newName instead; its keys stay as they are. False when
    // the file has no such section. Throws ConfigError, changing nothing, for a name writeString()
    // refuses, or when a section of that name is there already (another than this one).
    bool renameSection(QStringView section, QStringView newName);

    // Writes the file back atomically: temporary file in the same folder, flush (fsync), rename
    // over the old one, so a crash never leaves half a file. UTF-16 when the file was read as
    // such (in its byte order, with the mark), UTF-8 otherwise. A new file gets mode 0600, an
    // existing one keeps its mode; a symbolic link to a regular file is written through. Throws
    // ConfigError("Unable to write to <path>") when the file cannot be written, and also when
    // it existed but could not be read, rather than replace content it never saw, and when the
    // path holds no regular file now (the text then says what it holds); what is there is
    // then untouched.
    void save();

private:
    enum class Encoding { Utf8, Utf8WithMark, Utf16LE, Utf16BE };
    struct Line {
        enum class Kind { Other, Section, Key };
        QString text;
        QString end; // "\n", "\r\n", or empty on a last line without a line break
        Kind kind = Kind::Other;
        QString name;             // trimmed section or key name
        qsizetype valueStart = 0; // Key: where the value starts, after "=" and blanks
    };

    void parse(const QString &text);
    static Line makeLine(QString text, QString end);
    // Index of the first header of the section, or -1.
    qsizetype findSection(QStringView section) const;
    // One past the last line of the section whose header is at `header`.
    qsizetype sectionEnd(qsizetype header) const;
    qsizetype findKey(qsizetype header, QStringView key) const;
    // The key in any section of that name, the first one counting; -1 when none has it.
    qsizetype findKeyInSections(QStringView section, QStringView key) const;
    void insertLine(qsizetype at, const QString &text);
    QByteArray encoded() const;
    // m_unfit for what path holds, looked at without opening it.
    static QString unfitReason(const QString &path);

    QString m_path;
    std::vector<Line> m_lines;
    Encoding m_encoding = Encoding::Utf8;
    QString m_lineEnd = QStringLiteral("\n");
    // What stands at path when it is no regular file, or why it could not be read, in words
    // that follow its name; empty when it was read or is missing.
    QString m_unfit;
};

// The integer rule on its own: "0x"/"0X" prefix with more than two characters -> hexadecimal;
// "$" prefix -> hexadecimal; otherwise decimal with optional sign; anything else (or out of
// 32-bit range, or empty) -> defaultValue. Hexadecimal takes up to 32 bits as they stand, so
// "0xFFFFFFFF" is -1. No whitespace is allowed; value() has dropped what surrounded it.
[[nodiscard]] int parseIniInteger(QStringView text, int defaultValue);

} // namespace parcelwick::config
