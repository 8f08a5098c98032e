/*
 * Turns text, addresses, file names and times into the byte forms that mail headers and bodies
 * accept. Header values are first made into tokens, pieces that must not be broken, and
 * foldHeader() then joins them and may break the line only between two of them. The token
 * functions try the plainest form first and fall back to an encoded one when the text is not
 * ASCII, is too long or could be misread. Body text takes a separate path through
 * quotedPrintableLines(). Nothing here keeps state between calls.
 */
#include "mime/MimeEncoding.h"

#include <QLocale>

namespace parcelwick::mime {

using namespace Qt::StringLiterals;

namespace MimeEncoding {

namespace {

// Up to 42 bytes of UTF-8 make 56 base64 characters: "Subject: " plus one word stays within 78.
constexpr qsizetype EncodedWordBytes = 42;
// A plain word or quoted string longer than this is encoded instead, so it can be folded.
constexpr qsizetype PlainTokenLimit = 66;
constexpr qsizetype QuotedPrintableLine = 76;

bool isPrintableAscii(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

bool isAtext(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-/=?^_`{|}~").contains(c);
}

// Words separated by single blanks, none of them empty or too long: what folds back unchanged.
bool splitsCleanly(const QString &text)
{
    // split() keeps empty pieces, so a double, leading or trailing blank shows up as an empty word
    // and fails the test; folding could otherwise alter such blanks.
    const QStringList words = text.split(QLatin1Char(' '));
    for (const QString &word : words) {
        if (word.isEmpty() || word.size() > PlainTokenLimit)
            return false;
    }
    return true;
}

// A reader would decode "=?...?=" found in plain text, so such text is encoded to stay literal.
bool looksEncoded(const QString &text)
{
    return text.contains(QLatin1String("=?"));
}

void appendPercent(QByteArray &out, uchar byte)
{
    static const char hex[] = "0123456789ABCDEF";
    out.append('%');
    out.append(hex[byte >> 4]);
    out.append(hex[byte & 0xf]);
}

} // namespace

QByteArray foldHeader(QByteArrayView name, const QByteArrayList &tokens)
{
    QByteArray out = name.toByteArray() + ':';
    qsizetype lineLength = out.size();
    bool first = true;
    for (const QByteArray &token : tokens) {
        // The first token stays on the line of the field name whatever its length, since a break
        // there would leave that line without content. The 1 counts the blank, which also marks a
        // folded line as a continuation.
        if (!first && lineLength + 1 + token.size() > HeaderLineLimit) {
            out += "\r\n";
            lineLength = 0;
        }
        out += ' ' + token;
        lineLength += 1 + token.size();
        first = false;
    }
    return out;
}

QByteArrayList encodedWords(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArrayList words;
    qsizetype start = 0;
    while (start < utf8.size()) {
        // 42 is a multiple of 3, so a full word's base64 needs no padding. With "=?UTF-8?B?" and
        // "?=" the word takes 68 characters.
        qsizetype end = std::min(start + EncodedWordBytes, utf8.size());
        // Step back over continuation bytes so every word decodes on its own.
        while (end < utf8.size() && end > start + 1 && (uchar(utf8[end]) & 0xc0) == 0x80)
            --end;
        // Rather cut after a blank: some readers put a blank between adjacent encoded words.
        if (end < utf8.size()) {
            // A blank is used only in the second half of the word, so words do not become tiny.
            // From start 0, a blank at 30 moves the cut to 31 and stays with the first word; one
            // at 10 leaves the cut at 42.
            const qsizetype blank = utf8.lastIndexOf(' ', end - 1);
            if (blank >= start + EncodedWordBytes / 2)
                end = blank + 1;
        }
        words.append("=?UTF-8?B?" + utf8.mid(start, end - start).toBase64() + "?=");
        start = end;
    }
    return words;
}

QByteArrayList unstructuredTokens(const QString &text)
{
    if (text.isEmpty())
        return {};
    if (isPrintableAscii(text) && !looksEncoded(text) && splitsCleanly(text))
        return text.toLatin1().split(' ');
    return encodedWords(text);
}

QByteArrayList phraseTokens(const QString &text)
{
    // A line break in a name means nothing, and readers refuse a decoded name that holds one.
    QString name = text;
    for (QChar &c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    }
    if (name.isEmpty())
        return {};
    if (!isPrintableAscii(name) || looksEncoded(name))
        return encodedWords(name);
    const QByteArray latin = name.toLatin1();
    // "." is not among the atom characters, so "Ann Lee" goes out as two atoms but "J. Lee" as one
    // quoted string.
    if (splitsCleanly(name) && std::all_of(latin.begin(), latin.end(), [](char c) { return c == ' ' || isAtext(c); }))
        return latin.split(' ');
    QByteArray quoted = latin;
    // Backslashes are doubled first; the other order would double those just added before the
    // quotes.
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    quoted = '"' + quoted + '"';
    // The limit counts the quotes and the escapes, because a quoted string is one token and cannot
    // be folded.
    if (quoted.size() > PlainTokenLimit)
        return encodedWords(name);
    return {quoted};
}

QByteArrayList mailboxTokens(const MailAddress &mailbox, QByteArrayView separator)
{
    const QByteArray address = mailbox.address.toUtf8();
    QByteArrayList tokens = phraseTokens(mailbox.name);
    // Without a name the address stands bare; with neither name nor address the result is "<>".
    // Either way a token exists for the separator below.
    if (tokens.isEmpty() && !address.isEmpty())
        tokens.append(address);
    else
        tokens.append('<' + address + '>');
    tokens.last().append(separator);
    return tokens;
}

QByteArrayList undeliverableMailboxTokens(const MailAddress &mailbox, QByteArrayView separator)
{
    // Line breaks in the name become blanks, as phraseTokens() has them.
    QString shown = mailbox.name;
    for (QChar &c : shown) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    }
    shown = shown.trimmed();
    if (shown.isEmpty())
        shown = mailbox.address;
    else
        shown = shown + u" <"_s + mailbox.address + u'>';
    // Encoded even when it is plain ASCII, so that the "<" and "@" in it are not read as a real
    // address.
    QByteArrayList tokens = encodedWords(shown);
    tokens.append(":;" + separator.toByteArray());
    return tokens;
}

QByteArrayList parameterTokens(QByteArrayView attribute, const QString &value)
{
    // toLatin1() loses characters beyond Latin-1, so this form is returned only once the value has
    // proved to be printable ASCII.
    const QByteArray plain = attribute.toByteArray() + "=\"" + value.toLatin1() + '"';
    if (isPrintableAscii(value) && !value.contains(QLatin1Char('"')) && !value.contains(QLatin1Char('\\')) &&
        !looksEncoded(value) && plain.size() <= PlainTokenLimit)
        return {plain};

    // RFC 2231: attribute-char is any printable ASCII but specials, blank, "*", "'" and "%".
    QByteArray encoded;
    // "%" is itself escaped, so each "%" in the result starts an escape; the cutting below relies
    // on that.
    for (char c : value.toUtf8()) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          QByteArrayView("!#$&+-.^_`|~").contains(c);
        if (keep)
            encoded.append(c);
        else
            appendPercent(encoded, uchar(c));
    }
    const QByteArray single = attribute.toByteArray() + "*=UTF-8''" + encoded;
    if (single.size() <= PlainTokenLimit)
        return {single};

    QByteArrayList sections;
    qsizetype start = 0;
    for (int index = 0; start < encoded.size(); ++index) {
        // The 16 leave room for the attribute, section number and charset: "name*0*=UTF-8''" takes
        // 15 characters, and 50 of the value make 65.
        qsizetype end = std::min(start + PlainTokenLimit - 16, encoded.size());
        // Never cut a %XX escape.
        if (end < encoded.size() && encoded[end - 1] == '%')
            end -= 1;
        else if (end < encoded.size() && end >= 2 && encoded[end - 2] == '%')
            end -= 2;
        // The "*" before "=" marks a section as percent-encoded. The charset stands in the first
        // section alone and holds for the whole value.
        QByteArray section = attribute.toByteArray() + '*' + QByteArray::number(index) + "*=";
        if (index == 0)
            section += "UTF-8''";
        // A cut may fall between two escapes of one character, as readers join the sections before
        // decoding the UTF-8.
        section += encoded.mid(start, end - start);
        sections.append(section);
        start = end;
    }
    for (qsizetype i = 0; i + 1 < sections.size(); ++i)
        sections[i].append(';');
    return sections;
}

QByteArray contentId(const QString &fileName)
{
    QByteArray id = "<";
    for (char c : fileName.toUtf8()) {
        // Escaping "%" as well keeps a literal "%20" in a file name distinct from an escaped
        // blank.
        const bool keep = c == '.' || c == '@' || (isAtext(c) && c != '%');
        if (keep)
            id.append(c);
        else
            appendPercent(id, uchar(c));
    }
    return id + '>';
}

QByteArrayList quotedPrintableLines(QByteArrayView text)
{
    QByteArrayList lines;
    if (text.isEmpty())
        return lines;
    static const char hex[] = "0123456789ABCDEF";
    QByteArray line;
    qsizetype i = 0;
    while (true) {
        // One hard line: up to the next CR, LF or CRLF.
        qsizetype end = i;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        line.clear();
        for (qsizetype k = i; k < end; ++k) {
            const uchar c = uchar(text[k]);
            const bool lastOfLine = k + 1 == end;
            char token[3];
            qsizetype length = 1;
            // A blank or tab at the end of a line is written as an escape, since mail systems may
            // strip it: "a b " becomes "a b=20".
            if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lastOfLine)) {
                token[0] = char(c);
            } else {
                token[0] = '=';
                token[1] = hex[c >> 4];
                token[2] = hex[c & 0xf];
                length = 3;
            }
            // Keep room for the "=" of a soft line break.
            if (line.size() + length > QuotedPrintableLine - 1) {
                // A token moves to the next line whole, so an escape is never split. With 73
                // characters in the line a three-byte escape would reach 76, so the line ends here
                // with "=" at 74.
                lines.append(line + '=');
                line.clear();
            }
            line.append(token, length);
        }
        lines.append(line);
        // Text that ends in a line break comes round once more and adds an empty last line: "a\n"
        // gives "a" and "".
        if (end == text.size())
            break;
        i = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

QByteArray dateTime(const QDateTime &when)
{
    const QString main = QLocale::c().toString(when, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
    // The sign is written apart from the digits, so offsets under an hour keep it: -1800 seconds
    // gives "-0030", and 19800 gives "+0530".
    const int offsetMinutes = when.offsetFromUtc() / 60;
    const int magnitude = std::abs(offsetMinutes);
    return main.toLatin1() + (offsetMinutes < 0 ? " -" : " +") +
           QByteArray::number(magnitude / 60).rightJustified(2, '0') +
           QByteArray::number(magnitude % 60).rightJustified(2, '0');
}

} // namespace MimeEncoding

} // namespace parcelwick::mime
