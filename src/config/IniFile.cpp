/*
 * Keeps a settings file as a list of lines and edits that list, so text it gives no meaning to
 * goes back out with the rest. The constructor checks the path, reads the bytes, picks an encoding
 * and has parse() sort the lines into headers, keys and others. Lookups search the list anew by
 * index, with no map beside it, so an index holds only until a line is inserted or removed.
 * Changes stay in memory until save() encodes the list and replaces the file. If loading sets
 * m_unfit, the list starts empty and save() refuses.
 */
#include "config/IniFile.h"

#include "config/ConfigError.h"
#include "core/DurableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace parcelwick::core;

namespace parcelwick::config {

using namespace Qt::StringLiterals;

namespace {
constexpr qsizetype MaxValueLength = 2047;

// Bytes 0x80-0xFF of Windows-1250. The five bytes the code page leaves unassigned map to the C1
// control of the same number, as Windows does, so no byte is lost.
constexpr char16_t Windows1250High[128] = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179, // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7, // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7, // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9, // F8
};

QString fromWindows1250(QByteArrayView bytes)
{
    // One UTF-16 unit comes out for each byte, so the loop fills the whole uninitialized buffer.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char c : bytes) {
        // char may be signed, so the cast has to come first: byte 0xB3 must become 179 and pick
        // entry 0x33 (U+0142), not turn into a negative index.
        const auto byte = static_cast<unsigned char>(c);
        *out++ = QChar(byte < 0x80 ? char16_t(byte) : Windows1250High[byte - 0x80]);
    }
    return text;
}

// Decodes without dropping or replacing anything; nullopt when the bytes are not valid.
std::optional<QString> decodeExactly(QByteArrayView bytes, QStringConverter::Encoding encoding)
{
    // Stateless makes a sequence cut short at the end count as an error instead of being held back
    // for a later call. ConvertInitialBom keeps a leading U+FEFF as a character, which the decoder
    // would otherwise skip.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// A line feed does not count as blank, so trimming a name leaves one at its edge for the line
// break checks to find.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
}

// The result is a view into the caller's text and must not outlive it. Text made of blanks alone
// moves begin up to end and gives an empty view.
QStringView trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

bool isQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

bool hasEnclosingQuotes(QStringView text)
{
    // Both ends must be the same quote sign. The size check keeps a lone quote from being matched
    // with itself.
    return text.size() >= 2 && isQuote(text.front()) && text.back() == text.front();
}

// The first `MaxValueLength` characters, counting a surrogate pair as one.
QString cutToLimit(QStringView text)
{
    // Counts characters but moves in UTF-16 units, so the cut cannot split a pair: 3000 letters
    // are cut at unit 2047, 3000 surrogate pairs at unit 4094. A lone surrogate counts as one
    // character.
    qsizetype at = 0;
    for (qsizetype count = 0; at < text.size() && count < MaxValueLength; ++count)
        at += text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate() ? 2 : 1;
    return text.first(at).toString();
}

QString cannotBeRead(int error)
{
    return u"cannot be read (%1)"_s.arg(QString::fromLocal8Bit(std::strerror(error)));
}

// Why a file of this mode cannot hold settings; empty for a regular file.
QString notRegularReason(mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    const QString kind = S_ISDIR(mode)                    ? u"a folder"_s
                         : S_ISFIFO(mode)                 ? u"a FIFO"_s
                         : S_ISSOCK(mode)                 ? u"a socket"_s
                         : S_ISCHR(mode) || S_ISBLK(mode) ? u"a device"_s
                                                          : u"of another kind"_s;
    return u"is not a regular file (%1)"_s.arg(kind);
}

bool hasLineBreak(QStringView text)
{
    return text.contains(u'\n') || text.contains(u'\r');
}

// Returns the trimmed name, the form makeLine() gets back when it reads the written line. The
// checks run on that form, so a key named " #x" is refused because it starts with "#".
QString checkedName(QStringView name, bool isSection)
{
    const QStringView kind = isSection ? u"section" : u"key";
    const QStringView cut = trimmed(name);
    // This also guards cut.front() below, which needs at least one character.
    if (cut.isEmpty())
        throw ConfigError(u"A settings %1 name cannot be empty"_s.arg(kind));
    // Such a name would read back as another line kind, or not at all.
    const bool bad =
        hasLineBreak(cut) || (isSection && cut.contains(u']')) ||
        (!isSection && (cut.contains(u'=') || cut.front() == u'[' || cut.front() == u';' || cut.front() == u'#'));
    if (bad)
        throw ConfigError(u"The settings %1 name \"%2\" cannot be stored in a settings file"_s.arg(kind, cut));
    return cut.toString();
}

// The value of an ASCII digit in the base, or -1.
int digitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (base == 16 && u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (base == 16 && u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}
} // namespace

int parseIniInteger(QStringView text, int defaultValue)
{
    QStringView digits = text;
    int base = 10;
    // A bare "0x" fails the size test and stays decimal, where "x" is no digit, so it gives the
    // default.
    if (digits.size() > 2 && digits[0] == u'0' && (digits[1] == u'x' || digits[1] == u'X')) {
        digits = digits.sliced(2);
        base = 16;
    } else if (digits.startsWith(u'$')) {
        digits = digits.sliced(1);
        base = 16;
    }
    bool negative = false;
    // A sign is taken in decimal only. In "$-1" the "-" is left in place, is no hexadecimal digit
    // and leads to the default.
    if (base == 10 && !digits.isEmpty() && (digits[0] == u'+' || digits[0] == u'-')) {
        negative = digits[0] == u'-';
        digits = digits.sliced(1);
    }
    // Catches "", "$", "+" and "-". Without this the loop would not run and the result would be 0
    // instead of the default.
    if (digits.isEmpty())
        return defaultValue;
    // Hexadecimal is a 32-bit pattern; decimal must fit a signed 32-bit integer.
    const qint64 limit = base == 16 ? 0xFFFFFFFFLL : (negative ? 0x80000000LL : 0x7FFFFFFFLL);
    qint64 magnitude = 0;
    for (const QChar c : digits) {
        const int digit = digitValue(c, base);
        if (digit < 0)
            return defaultValue;
        // The limit is checked after each digit, so magnitude is at most 0xFFFFFFFF before this
        // step. Sixteen times that still fits 64 bits, so text of any length cannot overflow it.
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return defaultValue;
    }
    // The pattern is taken over bit by bit: "$80000000" gives -2147483648.
    if (base == 16)
        return static_cast<int>(static_cast<quint32>(magnitude));
    // Negated while still 64 bits wide, because the magnitude of "-2147483648" is one more than
    // the largest int.
    return static_cast<int>(negative ? -magnitude : magnitude);
}

QString IniFile::unfitReason(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat found = {};
    if (::lstat(name.constData(), &found) != 0)
        return {}; // nothing there, or a fault that opening or writing will name
    // lstat() described the link itself. For a link, stat() now overwrites found with the target's
    // data, so the mode check at the end judges what the link leads to.
    if (S_ISLNK(found.st_mode) && ::stat(name.constData(), &found) != 0) {
        // A missing target, a path that runs through something other than a folder and a loop of
        // links all count as leading nowhere. Other faults, such as a missing permission, give no
        // reason here and are left for the open or write to report.
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
            return u"is a symbolic link to %1, which does not exist"_s.arg(QFileInfo(path).symLinkTarget());
        return {};
    }
    return notRegularReason(found.st_mode);
}

IniFile::IniFile(const QString &path)
    : m_path(path)
{
    // Looked at before it is opened, so a device is never opened at all, and opened without
    // blocking: a FIFO put in its place meanwhile must not hang the program.
    m_unfit = unfitReason(path);
    if (!m_unfit.isEmpty())
        return;
    // O_NOCTTY keeps a terminal from becoming the program's controlling one, and O_CLOEXEC keeps
    // the descriptor out of programs it starts.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) // there is none: it reads as empty
            m_unfit = cannotBeRead(errno);
        return;
    }
    // The guard closes the descriptor on each way out from here. DontCloseHandle below makes QFile
    // leave it open, so it is closed once.
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    // What was opened is what counts: the path may name something else than it did a moment ago.
    struct stat opened = {};
    if (::fstat(fd, &opened) != 0) {
        m_unfit = cannotBeRead(errno);
        return;
    }
    m_unfit = notRegularReason(opened.st_mode);
    if (!m_unfit.isEmpty())
        return;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        m_unfit = cannotBeRead(EIO);
        return;
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns what it got even after a fault, so the error has to be asked for.
    // Otherwise a part would pass for the whole file, and save() would write that part over it.
    if (file.error() != QFileDevice::NoError) {
        m_unfit = u"cannot be read (%1)"_s.arg(file.errorString());
        return;
    }

    // The UTF-16 marks can be tested first because the bytes FF and FE do not occur in valid
    // UTF-8.
    const QByteArrayView all(bytes);
    if (all.startsWith("\xFF\xFE")) {
        // The mark is cut off before decoding, and encoded() puts it back. ConvertInitialBom keeps
        // a further U+FEFF right behind it as text.
        m_encoding = Encoding::Utf16LE;
        parse(
            QStringDecoder(QStringConverter::Utf16LE, QStringConverter::Flag::ConvertInitialBom).decode(all.sliced(2)));
    } else if (all.startsWith("\xFE\xFF")) {
        m_encoding = Encoding::Utf16BE;
        parse(
            QStringDecoder(QStringConverter::Utf16BE, QStringConverter::Flag::ConvertInitialBom).decode(all.sliced(2)));
    } else {
        const bool marked = all.startsWith("\xEF\xBB\xBF");
        const QByteArrayView body = marked ? all.sliced(3) : all;
        // Chosen before the body is decoded and not changed by the Windows-1250 fallback, which is
        // why such a file is saved as UTF-8.
        m_encoding = marked ? Encoding::Utf8WithMark : Encoding::Utf8;
        // Not UTF-8: a file taken over from a Windows installation, in its Central European code page.
        parse(decodeExactly(body, QStringConverter::Utf8).value_or(fromWindows1250(body)));
    }
}

// Sorts a line by its first character that is not blank. The text is stored untouched and name is
// a trimmed copy, so a line nobody changes keeps its spacing. A line without "=", or with nothing
// before it, stays Other and no lookup finds it.
IniFile::Line IniFile::makeLine(QString text, QString end)
{
    Line line;
    line.text = std::move(text);
    line.end = std::move(end);
    const QStringView content = trimmed(line.text);
    if (content.startsWith(u'[')) {
        const qsizetype close = content.indexOf(u']');
        line.kind = Line::Kind::Section;
        // The second argument is a length: in "[SMTP]" the closing bracket is at 5, which leaves 4
        // characters. Without a closing bracket the rest of the line is the name; text after the
        // bracket is ignored.
        line.name = trimmed(close < 0 ? content.sliced(1) : content.sliced(1, close - 1)).toString();
    } else if (!content.startsWith(u';') && !content.startsWith(u'#')) {
        // Searched in line.text and not in content, because valueStart must count leading blanks
        // as well. The first "=" splits the line, so a value may hold more of them.
        const qsizetype equals = line.text.indexOf(u'=');
        if (equals >= 0) {
            line.name = trimmed(QStringView(line.text).first(equals)).toString();
            if (!line.name.isEmpty()) {
                line.kind = Line::Kind::Key;
                line.valueStart = equals + 1;
                // For "Port = 25" the "=" is at 5, so valueStart begins at 6 and stops at 7. If no
                // value follows, it stops at the end of the text and value() gives an empty
                // string.
                while (line.valueStart < line.text.size() && isBlank(line.text[line.valueStart]))
                    ++line.valueStart;
            }
        }
    }
    return line;
}

// Splits at line feeds. A carriage return belongs to the line end only right before a line feed;
// elsewhere it stays in the line's text.
void IniFile::parse(const QString &text)
{
    bool endSeen = false;
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype newline = text.indexOf(u'\n', start);
        if (newline < 0) {
            // The empty end records that the last line had no line break, so saving does not add
            // one.
            m_lines.push_back(makeLine(text.sliced(start), QString()));
            break;
        }
        // The comparison keeps the look back inside this line. Without it, a file that begins with
        // a line feed would be read at index -1.
        const bool crlf = newline > start && text[newline - 1] == u'\r';
        QString end = crlf ? u"\r\n"_s : u"\n"_s;
        if (!endSeen) {
            m_lineEnd = end; // new lines follow the file's first line break
            endSeen = true;
        }
        const qsizetype textEnd = crlf ? newline - 1 : newline;
        m_lines.push_back(makeLine(text.sliced(start, textEnd - start), std::move(end)));
        // If the text ends with a line break, start now equals its size and the loop stops, so no
        // empty last line appears.
        start = newline + 1;
    }
}

QStringList IniFile::sectionNames() const
{
    QStringList names;
    for (qsizetype i = 0; i < qsizetype(m_lines.size()); ++i) {
        const Line &line = m_lines[size_t(i)];
        // A header counts if a search for its own name leads back to it. That drops later repeats,
        // including those spelled in another case.
        if (line.kind == Line::Kind::Section && findSection(line.name) == i)
            names.append(line.name);
    }
    return names;
}

bool IniFile::removeSection(QStringView section)
{
    bool found = false;
    // Erasing moves the lines behind it, so the search starts afresh each time until no header of
    // that name is left. Comments and blank lines up to the next header go with the section.
    for (qsizetype header; (header = findSection(section)) >= 0;) {
        m_lines.erase(m_lines.begin() + header, m_lines.begin() + sectionEnd(header));
        found = true;
    }
    return found;
}

bool IniFile::renameSection(QStringView section, QStringView newName)
{
    const QString name = trimmed(newName).toString();
    if (name.isEmpty() || name.contains(u']') || name.contains(u'\n') || name.contains(u'\r'))
        throw ConfigError(u"Invalid section name \"%1\""_s.arg(newName));
    // Renaming "smtp" to "SMTP" finds the section itself, so the comparison with the old name lets
    // a mere change of case through.
    if (findSection(name) >= 0 && name.compare(trimmed(section), Qt::CaseInsensitive) != 0)
        throw ConfigError(u"The settings file already has a section [%1]"_s.arg(name));
    bool found = false;
    for (Line &line : m_lines) {
        if (line.kind != Line::Kind::Section || trimmed(section).compare(line.name, Qt::CaseInsensitive) != 0)
            continue;
        // The header is built anew: blanks before it and text after its "]" are dropped, while its
        // line end is kept. Every repeat is renamed, so the repeats go on counting as one section.
        line = makeLine(u'[' + name + u']', line.end);
        found = true;
    }
    return found;
}

qsizetype IniFile::findSection(QStringView section) const
{
    const QStringView name = trimmed(section);
    for (qsizetype i = 0; i < qsizetype(m_lines.size()); ++i) {
        const Line &line = m_lines[size_t(i)];
        if (line.kind == Line::Kind::Section && name.compare(line.name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// The section runs to the next header or the end of the file, so comments standing just above the
// next header belong to this section.
qsizetype IniFile::sectionEnd(qsizetype header) const
{
    qsizetype i = header + 1;
    while (i < qsizetype(m_lines.size()) && m_lines[size_t(i)].kind != Line::Kind::Section)
        ++i;
    return i;
}

qsizetype IniFile::findKey(qsizetype header, QStringView key) const
{
    const QStringView name = trimmed(key);
    const qsizetype end = sectionEnd(header);
    // The search starts below a header, so keys above the file's first header are not found by any
    // lookup.
    for (qsizetype i = header + 1; i < end; ++i) {
        const Line &line = m_lines[size_t(i)];
        if (line.kind == Line::Kind::Key && name.compare(line.name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

qsizetype IniFile::findKeyInSections(QStringView section, QStringView key) const
{
    const QStringView name = trimmed(section);
    for (qsizetype i = 0; i < qsizetype(m_lines.size()); ++i) {
        const Line &line = m_lines[size_t(i)];
        if (line.kind != Line::Kind::Section || name.compare(line.name, Qt::CaseInsensitive) != 0)
            continue;
        // A miss under one header moves on to the next of the same name. With x under [A] and y
        // under a later [a], both are found; if x stands under both, the first one counts.
        if (const qsizetype at = findKey(i, key); at >= 0)
            return at;
    }
    return -1;
}

QStringList IniFile::repeatedSections() const
{
    QStringList notes;
    for (qsizetype i = 0; i < qsizetype(m_lines.size()); ++i) {
        const Line &line = m_lines[size_t(i)];
        if (line.kind != Line::Kind::Section)
            continue;
        const qsizetype first = findSection(line.name);
        // List indexes start at 0, so both are raised by one to give line numbers as an editor
        // shows them.
        if (first != i)
            notes.append(
                u"line %1 repeats [%2] of line %3: its keys count as that section's"_s.arg(i + 1).arg(line.name).arg(
                    first + 1));
    }
    return notes;
}

std::optional<QString> IniFile::value(QStringView section, QStringView key) const
{
    const qsizetype at = findKeyInSections(section, key);
    if (at < 0)
        return std::nullopt;
    const Line &line = m_lines[size_t(at)];
    // Outer blanks go first, then one pair of quotes, so blanks inside the quotes survive. The cut
    // comes last, and the quotes do not use up any of the limit.
    QStringView text = trimmed(QStringView(line.text).sliced(line.valueStart));
    if (hasEnclosingQuotes(text))
        text = text.sliced(1, text.size() - 2);
    return cutToLimit(text);
}

QString IniFile::readString(QStringView section, QStringView key, const QString &defaultValue) const
{
    // The default stands in for a missing key only; a key with nothing after its "=" gives an
    // empty string.
    return value(section, key).value_or(defaultValue);
}

int IniFile::readInteger(QStringView section, QStringView key, int defaultValue) const
{
    const std::optional<QString> text = value(section, key);
    // Unlike readString(), this gives the default for an empty value too, as for any text that is
    // not an integer.
    return text ? parseIniInteger(*text, defaultValue) : defaultValue;
}

bool IniFile::readBool(QStringView section, QStringView key, bool defaultValue) const
{
    // Words are not integers, so a stored "true" or "yes" gives the default, whatever it is.
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniFile::insertLine(qsizetype at, const QString &text)
{
    // The line before it may be a last line without a line break.
    if (at > 0 && m_lines[size_t(at - 1)].end.isEmpty())
        m_lines[size_t(at - 1)].end = m_lineEnd;
    // The new line carries a line end of its own, so a file extended at its end finishes with a
    // line break. Indexes from this position on move up by one.
    m_lines.insert(m_lines.begin() + at, makeLine(text, m_lineEnd));
}

void IniFile::writeString(QStringView section, QStringView key, const QString &value)
{
    // Names and value are all checked before m_lines is touched, so a throw leaves the list as it
    // was.
    const QString sectionName = checkedName(section, true);
    const QString keyName = checkedName(key, false);
    if (hasLineBreak(value))
        throw ConfigError(u"The value of %1 in section %2 holds a line break, which a settings file cannot store"_s.arg(
            keyName, sectionName));
    const bool needsQuotes =
        !value.isEmpty() && (isBlank(value.front()) || isBlank(value.back()) || hasEnclosingQuotes(value));
    // Reading strips one outer pair, so inner quotes need no escape: the value 'x' is stored as
    // "'x'" and comes back with its single quotes.
    const QString stored = needsQuotes ? u'"' + value + u'"' : value;

    qsizetype header = findSection(sectionName);
    if (header < 0) {
        // A blank line keeps the new section apart from what the file ended with.
        qsizetype at = qsizetype(m_lines.size());
        if (at > 0 && !trimmed(m_lines.back().text).isEmpty())
            insertLine(at++, QString());
        // If a blank line was added, at has already moved past it. An empty file, or one that ends
        // in a blank line, gets the header without one.
        insertLine(at, u'[' + sectionName + u']');
        insertLine(at + 1, keyName + u'=' + stored);
        return;
    }
    // Repeated headers are searched too, so a key is rewritten where it stands instead of gaining
    // a second copy under the first header.
    const qsizetype existing = findKeyInSections(sectionName, keyName);
    if (existing >= 0) {
        Line &line = m_lines[size_t(existing)];
        // The stored text cannot begin with a blank, since such a value was quoted above, so
        // valueStart stays right for the new text.
        line.text = line.text.first(line.valueStart) + stored; // keeps the name as the file spells it
        return;
    }
    // After the section's last key, so comments and blank lines before the next header stay there.
    qsizetype after = header;
    const qsizetype end = sectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        if (m_lines[size_t(i)].kind == Line::Kind::Key)
            after = i;
    }
    insertLine(after + 1, keyName + u'=' + stored);
}

void IniFile::writeInteger(QStringView section, QStringView key, int value)
{
    // QString::number() ignores the user's locale, so no grouping signs get in, and
    // parseIniInteger() reads each int back, the smallest included.
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(QStringView section, QStringView key, bool value)
{
    writeString(section, key, value ? u"1"_s : u"0"_s);
}

QByteArray IniFile::encoded() const
{
    QString text;
    // Each line brings its own end, so a file with mixed line breaks keeps them mixed.
    for (const Line &line : m_lines)
        text += line.text + line.end;
    switch (m_encoding) {
    case Encoding::Utf16LE:
        // The encoder adds no mark unless told to, so it is put in front here. Without it the next
        // load would not take the bytes for UTF-16.
        return QByteArray("\xFF\xFE") + QByteArray(QStringEncoder(QStringConverter::Utf16LE).encode(text));
    case Encoding::Utf16BE:
        return QByteArray("\xFE\xFF") + QByteArray(QStringEncoder(QStringConverter::Utf16BE).encode(text));
    case Encoding::Utf8WithMark:
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case Encoding::Utf8:
        break;
    }
    return text.toUtf8();
}

QString IniFile::problem() const
{
    return m_unfit.isEmpty() ? QString() : u"The settings file %1 %2"_s.arg(m_path, m_unfit);
}

void IniFile::save()
{
    const ConfigError failure(u"Unable to write to %1"_s.arg(m_path));
    // Nothing is written over what was not read, nor over what stands there now unless it is a
    // regular file (a new one is made only where there is nothing, not behind a dangling link).
    // The look just before writing leaves a moment in which the path could change; the rename
    // would then replace what came, never write through it.
    const QString unfit = m_unfit.isEmpty() ? unfitReason(m_path) : m_unfit;
    // A reason found while loading stays for the object's lifetime. Even if the path is put right
    // later, this object holds none of the file's old content, so a new IniFile must read it
    // first.
    if (!unfit.isEmpty())
        throw ConfigError(u"Unable to write to %1: it %2"_s.arg(m_path, unfit));

    // Through a symbolic link the file it points to is replaced, not the link.
    const QFileInfo info(m_path);
    const QString target = info.isSymLink() ? info.canonicalFilePath() : m_path;
    // canonicalFilePath() follows the whole chain of links and is empty when nothing stands at its
    // end, for instance if the target vanished after the check above.
    if (target.isEmpty())
        throw failure;
    const QByteArray bytes = encoded();
    const QString error = DurableFile::replace(target, [&bytes](int fd) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            // write() may take fewer bytes than asked, so the loop goes on from done. EINTR means
            // nothing was written and the call is repeated. A result of 0 counts as failure, since
            // repeating it might go on without end.
            const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    });
    if (!error.isEmpty())
        throw failure;
}

} // namespace parcelwick::config
