/*
 * Tests reading, changing and saving an INI settings file through IniFile, along with the integer
 * parser behind its numeric values. The usual path is to put exact bytes on disk, build an IniFile
 * on that path, read or write through it, call save() and compare the resulting bytes. Written
 * values can be read back from the same object at once, but the tests look for them on disk only
 * after save(). Expected contents are compared byte for byte, so line breaks, blank lines,
 * comments and encoding marks are part of what is checked. The failure tests also check that a
 * refused save leaves the old entry as it was and no extra file beside it.
 */
#include "config/IniFile.h"
#include "config/ConfigError.h"

#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace parcelwick::config;

using namespace Qt::StringLiterals;

namespace {
// Gives the permission bits of what the path leads to, following symbolic links. A failed stat
// gives 0, so a missing file cannot pass for one with mode 0600 or 0644.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    // The mask drops the file type bits and keeps the permission bits together with set-user-ID,
    // set-group-ID and sticky.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}
} // namespace

class IniFileTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each one starts with its own empty
    // folder, which is removed with the object.
    QTemporaryDir dir;
    // Only builds the path. Until a test writes the file or saves to it, the settings file is
    // missing.
    QString ini() const { return dir.filePath(u"parcelwick.ini"_s); }
    // Everything in the folder, so a left-over temporary file shows.
    QStringList folderEntries() const
    {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

// The second argument is what comes back when the text is not wholly a number in int range. In
// this table -1 plays that part: "12abc" is refused as a whole and does not yield 12.
TEST(ParseIniInteger, FollowsTheIntegerRule)
{
    // Both hexadecimal prefixes lead to the same value: 0x24B is 2*256 + 4*16 + 11 = 587. A sign
    // is accepted before decimal digits only, and a prefix without digits is no number. The limits
    // are tested on both sides, so 2147483647 is read while 2147483648 falls back instead of
    // wrapping.
    const struct {
        const char16_t *text;
        int expected;
    } cases[] = {
        {u"0x24B", 587},
        {u"0X24b", 587},
        {u"$24B", 587},
        {u"$", -1},
        {u"0x", -1},
        {u"0", 0},
        {u"257", 257},
        {u"007", 7},
        {u"-5", -5},
        {u"+7", 7},
        {u"-", -1},
        {u"", -1},
        {u"abc", -1},
        {u"12abc", -1},
        {u" 5", -1},
        {u"0x-5", -1},
        {u"-0x5", -1},
        {u"$-5", -1},
        {u"1.5", -1},
        {u"2147483647", 2147483647},
        {u"-2147483648", INT_MIN},
        {u"2147483648", -1},
        {u"-2147483649", -1},
        {u"99999999999999999999", -1},
        {u"0xFFFFFFFF", -1},
        {u"0x7FFFFFFF", 2147483647},
        {u"0x100000000", -1},
        {u"\u0665", -1}, // Arabic-Indic 5
    };
    // The table holds plain char16_t pointers, so the view's length is found from the terminating
    // zero.
    for (const auto &c : cases)
        EXPECT_EQ(parseIniInteger(QStringView(c.text), -1), c.expected) << QString::fromUtf16(c.text).toStdString();
    // A different default shows that the caller's value is returned, not a fixed -1.
    EXPECT_EQ(parseIniInteger(u"abc", 42), 42);
}

TEST_F(IniFileTest, ReadsNamesAndValuesByTheFileRules)
{
    // The first line stands before any header, so it belongs to no section and a lookup of "top"
    // in Main must find nothing. The last block repeats Main in lower case, to show that section
    // names match without regard to case.
    ASSERT_TRUE(writeFile(ini(), "top=before any section\n"
                                 "[Main]\n"
                                 "  Plain  =   some value  \n"
                                 "Double=\"  quoted  \"\n"
                                 "Single=' x '\n"
                                 "Mixed=\"x'\n"
                                 "Twice=\"\"inner\"\"\n"
                                 "Empty=\n"
                                 "Inline=1 ; not a comment\n"
                                 "; Hidden=1\n"
                                 "# Hash=1\n"
                                 "no equals sign here\n"
                                 "Dup=first\n"
                                 "dup=second\n"
                                 "Eq=a=b\n"
                                 "[ Spaced Section ]\n"
                                 "K=v\n"
                                 "[main]\n"
                                 "Later=in a second section of the same name\n"));
    const IniFile file(ini());
    const struct {
        const char16_t *section;
        const char16_t *key;
        // nullopt means the key was not found, which differs from a key that is present with an
        // empty value, as Empty= is.
        std::optional<QString> expected;
    } cases[] = {
        {u"Main", u"Plain", u"some value"_s},
        {u"MAIN", u"plain", u"some value"_s},
        {u" main ", u" PLAIN ", u"some value"_s},
        {u"Main", u"Double", u"  quoted  "_s},
        {u"Main", u"Single", u" x "_s},
        {u"Main", u"Mixed", u"\"x'"_s},
        {u"Main", u"Twice", u"\"inner\""_s},
        {u"Main", u"Empty", u""_s},
        {u"Main", u"Inline", u"1 ; not a comment"_s},
        {u"Main", u"Hidden", std::nullopt},
        {u"Main", u"# Hash", std::nullopt},
        {u"Main", u"Dup", u"first"_s},
        {u"Main", u"Eq", u"a=b"_s},
        {u"spaced section", u"k", u"v"_s},
        {u"Main", u"Later", u"in a second section of the same name"_s}, // read as the first one's
        {u"Main", u"top", std::nullopt},
        {u"Main", u"Missing", std::nullopt},
        {u"Nowhere", u"Plain", std::nullopt},
    };
    // Names passed by the caller are trimmed and matched without regard to case, just as those in
    // the file are. Of the quotes only one matching outer pair is dropped: ""inner"" keeps its
    // inner pair, and "x' stays whole because its ends differ.
    for (const auto &c : cases) {
        const QString where = QString::fromUtf16(c.section) + u'/' + QString::fromUtf16(c.key);
        EXPECT_EQ(file.value(c.section, c.key), c.expected) << where.toStdString();
    }
    EXPECT_EQ(file.readString(u"Main", u"Empty", u"default"_s), u""_s); // present but empty is not missing
    EXPECT_EQ(file.readString(u"Main", u"Missing", u"default"_s), u"default"_s);
}

// Number reading works on the value after its quotes are dropped, so "$24B" in quotes still gives
// 587. Text that is no number, an empty value and a missing key all lead to the default, here 7.
TEST_F(IniFileTest, ReadsIntegersAndBooleansWithTheirDefaults)
{
    ASSERT_TRUE(
        writeFile(ini(), "[S]\nHex=0x24B\nDollar=\"$24B\"\nWord=abc\nBig=257\nEmpty=\nTwo=2\nZero=0\nMinus=-1\n"));
    const IniFile file(ini());
    EXPECT_EQ(file.readInteger(u"S", u"Hex", 7), 587);
    EXPECT_EQ(file.readInteger(u"S", u"Dollar", 7), 587);
    EXPECT_EQ(file.readInteger(u"S", u"Word", 7), 7);
    EXPECT_EQ(file.readInteger(u"S", u"Big", 7), 257); // an 8-bit enumeration's cut is its owner's business
    EXPECT_EQ(file.readInteger(u"S", u"Empty", 7), 7);
    EXPECT_EQ(file.readInteger(u"S", u"Missing", 7), 7);
    // A boolean follows the integer rule: any number other than 0 is true, so 2, -1 and 0x24B all
    // count as true. Word is tried with both defaults because text that is no number must return
    // whichever was passed.
    const struct {
        const char16_t *key;
        bool defaultValue;
        bool expected;
    } bools[] = {
        {u"Two", false, true},   {u"Minus", false, true},  {u"Zero", true, false}, {u"Word", true, true},
        {u"Word", false, false}, {u"Missing", true, true}, {u"Hex", false, true},
    };
    for (const auto &b : bools)
        EXPECT_EQ(file.readBool(u"S", b.key, b.defaultValue), b.expected) << QString::fromUtf16(b.key).toStdString();
}

TEST_F(IniFileTest, LongValuesAreCutTo2047Characters)
{
    // 3000 characters are well over the limit of 2047, so the cut must show in the value read.
    const QString longValue(3000, u'x');
    // Each emoji takes two UTF-16 units, so the 2047 that remain fill 4094 units. Counting units
    // instead would keep only 1023 whole emoji and half of another. In the quoted value, cutting
    // before the quotes are dropped would lose the closing quote and leave the opening one in the
    // result.
    ASSERT_TRUE(
        writeFile(ini(), "[S]\nLong=\"" + longValue.toUtf8() + "\"\nEmoji=" + u"😀"_s.repeated(3000).toUtf8() + "\n"));
    const IniFile file(ini());
    EXPECT_EQ(file.value(u"S", u"Long"), longValue.left(2047)); // quotes dropped first, then cut
    // A character outside the BMP counts once and is never split.
    EXPECT_EQ(file.value(u"S", u"Emoji"), u"😀"_s.repeated(2047));
}

TEST_F(IniFileTest, WritesInPlaceAndKeepsEverythingElseByteForByte)
{
    // Mixes CRLF breaks, indentation, trailing blanks, a commented-out key and a last line without
    // a break, since a careless rewrite would alter any of these.
    const QByteArray before = "; settings\r\n"
                              "[Main]\r\n"
                              "  port = 25   \r\n"
                              "Unknown=keep me\r\n"
                              "# Host=commented out\r\n"
                              "Host=old\r\n"
                              "\r\n"
                              "; about Other\r\n"
                              "[Other]\r\n"
                              "X=\"quoted\"\r\n"
                              "[Last]\r\n"
                              "Tail=no line break";
    ASSERT_TRUE(writeFile(ini(), before));
    IniFile file(ini());
    // The existing line is found despite the different case and keeps its own spelling, indent and
    // spacing around the equals sign. Only what follows is replaced, so "  port = 25   " becomes "
    // port = 587" without the trailing blanks.
    file.writeInteger(u"MAIN", u"Port", 587);
    // The commented-out "# Host" line comes first but is not a key, so the change must land on the
    // real Host line below it.
    file.writeString(u"main", u"HOST", u"mail.example.org"_s);
    // SSL is new to Main, so it goes right after Host and before the blank line and the comment
    // that lead to the next section.
    file.writeBool(u"Main", u"SSL", true);
    // Tail ends the file without a line break. One has to be added before Flag, or both would run
    // together on one line.
    file.writeBool(u"Last", u"Flag", false);
    // A section that does not exist yet is added at the end, with a blank line in front and the
    // CRLF breaks the file already uses.
    file.writeString(u"New", u"Key", u"value"_s);
    EXPECT_EQ(file.value(u"Main", u"Port"), u"587"_s);
    EXPECT_EQ(file.value(u"Main", u"SSL"), u"1"_s);
    file.save();
    EXPECT_EQ(readFile(ini()), "; settings\r\n"
                               "[Main]\r\n"
                               "  port = 587\r\n"
                               "Unknown=keep me\r\n"
                               "# Host=commented out\r\n"
                               "Host=mail.example.org\r\n"
                               "SSL=1\r\n"
                               "\r\n"
                               "; about Other\r\n"
                               "[Other]\r\n"
                               "X=\"quoted\"\r\n"
                               "[Last]\r\n"
                               "Tail=no line break\r\n"
                               "Flag=0\r\n"
                               "\r\n"
                               "[New]\r\n"
                               "Key=value\r\n");

    // Saving again without changes writes the same bytes.
    const QByteArray saved = readFile(ini());
    // A new object reads the saved bytes first, so this covers a full pass of reading and writing,
    // not just a second save from memory.
    IniFile again(ini());
    again.save();
    EXPECT_EQ(readFile(ini()), saved);
}

TEST_F(IniFileTest, NewKeyGoesAfterTheLastKeyOfItsSection)
{
    // Three places for a new key: A has a header but no key, so the key goes directly below the
    // header and above the comment. B has keys, so it goes after b2 and before the trailing
    // comment. C is a bare header at the end of the file.
    ASSERT_TRUE(writeFile(ini(), "[A]\n; only a comment\n\n[B]\nb1=1\n; note\nb2=2\n; trailing\n\n[C]\n"));
    IniFile file(ini());
    file.writeString(u"A", u"a", u"x"_s);
    file.writeString(u"B", u"b3", u"3"_s);
    file.writeString(u"C", u"c", u"y"_s);
    file.save();
    EXPECT_EQ(readFile(ini()), "[A]\na=x\n; only a comment\n\n[B]\nb1=1\n; note\nb2=2\nb3=3\n; trailing\n\n[C]\nc=y\n");
}

// A snippet appended as a second [SMTP]: its keys count as the section's, the first of a key
// that stands twice wins, a rewrite lands where the key stands, and the repeat is named.
TEST_F(IniFileTest, ARepeatedSectionIsReadAsPartOfTheFirst)
{
    // The second header is the fifth line of this text and differs from the first in case only,
    // which gives the line numbers 5 and 1 in the message checked below.
    ASSERT_TRUE(writeFile(ini(), "[SMTP]\nServerName=a\n[MainTimer]\nTimerInterval=5\n"
                                 "[smtp]\nServerName=b\nOAuth2Provider=google\n"));
    IniFile file(ini());
    EXPECT_EQ(file.readString(u"SMTP", u"ServerName", {}), u"a"_s);
    EXPECT_EQ(file.readString(u"SMTP", u"OAuth2Provider", {}), u"google"_s);
    EXPECT_EQ(file.repeatedSections(),
              QStringList{u"line 5 repeats [smtp] of line 1: its keys count as that section's"_s});
    // This key stands only in the second block and is changed there, not moved or added to the
    // first.
    file.writeString(u"SMTP", u"OAuth2Provider", u"microsoft"_s);
    // A new key goes after the last key of the first block, so ServerPort follows ServerName=a and
    // not the keys of the repeat.
    file.writeString(u"SMTP", u"ServerPort", u"587"_s);
    file.save();
    EXPECT_EQ(readFile(ini()), "[SMTP]\nServerName=a\nServerPort=587\n[MainTimer]\nTimerInterval=5\n"
                               "[smtp]\nServerName=b\nOAuth2Provider=microsoft\n");
    // Saving does not merge the two blocks, so a fresh object still reports one repeat.
    EXPECT_TRUE(IniFile(ini()).repeatedSections().size() == 1);
    ASSERT_TRUE(writeFile(ini(), "[SMTP]\nServerName=a\n"));
    EXPECT_TRUE(IniFile(ini()).repeatedSections().isEmpty());
}

TEST_F(IniFileTest, MissingFileReadsEmptyAndIsCreatedPrivateOnSave)
{
    // A missing file is no error when the object is made or read: lookups find nothing and
    // defaults are returned.
    IniFile file(ini());
    EXPECT_EQ(file.value(u"MAILCONF", u"MailChannel"), std::nullopt);
    EXPECT_EQ(file.readInteger(u"SMTP", u"ServerPort", 587), 587);
    EXPECT_FALSE(QFile::exists(ini())); // reading creates nothing
    file.writeInteger(u"MAILCONF", u"MailChannel", 1);
    file.writeInteger(u"MAILCONF", u"SMSChannel", 2);
    file.writeString(u"SMTP", u"UserName", u"Parcelwick"_s);
    file.save();
    // The sections stand in the order they were first written, with a blank line between them but
    // none at the top. With no earlier text to follow, the breaks are plain line feeds.
    EXPECT_EQ(readFile(ini()), "[MAILCONF]\nMailChannel=1\nSMSChannel=2\n\n[SMTP]\nUserName=Parcelwick\n");
    // A newly created file can be read and written by its owner only.
    EXPECT_EQ(modeOf(ini()), 0600u);
    EXPECT_EQ(folderEntries(), QStringList{u"parcelwick.ini"_s});
}

TEST_F(IniFileTest, ExistingFileKeepsItsModeAndSymlinksAreWrittenThrough)
{
    const QString real = dir.filePath(u"real.ini"_s);
    ASSERT_TRUE(writeFile(real, "[S]\nK=1\n"));
    ::chmod(QFile::encodeName(real).constData(), 0644);
    // QFile::link takes the target first and the link's name second, so the settings path becomes
    // the link.
    ASSERT_TRUE(QFile::link(real, ini()));
    IniFile file(ini());
    EXPECT_EQ(file.value(u"S", u"K"), u"1"_s);
    file.writeString(u"S", u"K", u"2"_s);
    file.save();
    // Renaming a new file over the link's own path would turn the link into a regular file and
    // leave real.ini with the old value.
    EXPECT_TRUE(QFileInfo(ini()).isSymLink());
    EXPECT_EQ(readFile(real), "[S]\nK=2\n");
    // 0644 differs from the 0600 given to new files, so this shows that the old mode is carried
    // over.
    EXPECT_EQ(modeOf(real), 0644u);
}

TEST_F(IniFileTest, WrittenValuesReadBackExactly)
{
    // Written bare, several of these would come back changed: outer blanks are trimmed in reading
    // and one matching pair of quotes is dropped. The writer has to guard against both, including
    // for a value that is a lone quote or nothing but a pair of quotes.
    const QString values[] = {u"  padded  "_s, u"\"quoted\""_s, u"'single'"_s,          u"\"open"_s, u"\""_s,
                              u""_s,           u"a = b ; c"_s,  u"zażółć gęślą jaźń"_s, u"\"\""_s};
    {
        // The inner block ends this object before the file is read again, so the second round of
        // checks depends on the disk alone.
        IniFile file(ini());
        for (int i = 0; i < int(std::size(values)); ++i) {
            file.writeString(u"S", u"K%1"_s.arg(i), values[i]);
            EXPECT_EQ(file.value(u"S", u"K%1"_s.arg(i)), values[i]);
        }
        file.save();
    }
    const IniFile reread(ini());
    for (int i = 0; i < int(std::size(values)); ++i)
        EXPECT_EQ(reread.value(u"S", u"K%1"_s.arg(i)), values[i]) << values[i].toStdString();
}

// Each refused text would change the meaning of the file if written: "]" would end the header
// early, "=" would split the key, a leading "[", ";" or "#" would turn the key into a header or
// comment, and a line break would start a new line. Section names made up only of blanks are
// refused like empty ones.
TEST_F(IniFileTest, NamesAndValuesTheFileCannotHoldAreRefused)
{
    ASSERT_TRUE(writeFile(ini(), "[S]\nK=1\n"));
    IniFile file(ini());
    const struct {
        const char16_t *section;
        const char16_t *key;
        QString value;
    } cases[] = {
        {u"", u"K", u"v"_s},   {u"  ", u"K", u"v"_s},   {u"S]x", u"K", u"v"_s},        {u"S\nT", u"K", u"v"_s},
        {u"S", u"", u"v"_s},   {u"S", u"a=b", u"v"_s},  {u"S", u"[K", u"v"_s},         {u"S", u";K", u"v"_s},
        {u"S", u"#K", u"v"_s}, {u"S", u"K\rX", u"v"_s}, {u"S", u"K", u"two\nlines"_s}, {u"S", u"K", u"cr\rhere"_s},
    };
    for (const auto &c : cases)
        EXPECT_THROW(file.writeString(c.section, c.key, c.value), ConfigError) << c.value.toStdString();
    // Saving after the refusals shows that a refused write leaves nothing behind in the object,
    // not even a new section.
    file.save();
    EXPECT_EQ(readFile(ini()), "[S]\nK=1\n");
}

TEST_F(IniFileTest, TwoObjectsSavingDifferentSectionsInTurnKeepBoth)
{
    {
        IniFile first(ini());
        first.writeString(u"PROMOSMS", u"UserName", u"promo"_s);
        first.save();
    }
    {
        // Built after the first object has saved, so it reads PROMOSMS from disk and must carry
        // that section through its own save.
        IniFile second(ini());
        second.writeString(u"SerwerSMS", u"Login", u"serwer"_s);
        second.save();
    }
    const IniFile file(ini());
    EXPECT_EQ(file.value(u"PROMOSMS", u"UserName"), u"promo"_s);
    EXPECT_EQ(file.value(u"SerwerSMS", u"Login"), u"serwer"_s);
}

// The Polish text holds bytes that are not valid UTF-8, such as 0xBF with no lead byte before it,
// and must then be read as Windows-1250. Saving converts the whole file and not just the new line,
// because one file cannot hold both encodings; the CRLF breaks stay.
TEST_F(IniFileTest, Windows1250FileIsReadAndWrittenBackAsUtf8)
{
    // "Zażółć gęślą jaźń" and upper-case letters, the euro sign and typographic quotes in Windows-1250.
    ASSERT_TRUE(writeFile(ini(), "[PROMOSMS]\r\nNadawca=Za\xBF\xF3\xB3\xE6 g\xEA\x9C\x6C\xB9 ja\x9F\xF1\r\n"
                                 "Upper=\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF\r\n"
                                 "Signs=\x80 \x84x\x94\r\n"));
    IniFile file(ini());
    EXPECT_EQ(file.value(u"PROMOSMS", u"Nadawca"), u"Zażółć gęślą jaźń"_s);
    EXPECT_EQ(file.value(u"PROMOSMS", u"Upper"), u"ĄĆĘŁŃÓŚŹŻ"_s);
    EXPECT_EQ(file.value(u"PROMOSMS", u"Signs"), u"€ „x”"_s);
    file.writeString(u"PROMOSMS", u"UserName", u"łoś"_s);
    file.save();
    EXPECT_EQ(readFile(ini()), u"[PROMOSMS]\r\nNadawca=Zażółć gęślą jaźń\r\nUpper=ĄĆĘŁŃÓŚŹŻ\r\n"
                               u"Signs=€ „x”\r\nUserName=łoś\r\n"_s.toUtf8());
}

// The encoding found when reading is also the one used for saving. A byte order mark is written
// back where there was one, and the plain UTF-8 case shows that none is added.
TEST_F(IniFileTest, EncodingMarksAreKept)
{
    const QString text = u"[S]\r\nName=Łódź\r\n"_s;
    const QString expected = u"[S]\r\nName=Gdańsk\r\n"_s;
    // Builds the expected bytes by hand, independently of the code under test: the mark first,
    // then the two bytes of each UTF-16 unit. For Ł, U+0141, this gives 41 01 in little-endian
    // order and 01 41 in big-endian order.
    const auto utf16 = [](const QString &s, bool bigEndian) {
        QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
        for (const QChar c : s) {
            // The high byte is zero for ASCII letters. Passing a length of 1 when it is appended
            // keeps that zero, which would otherwise end the string and be lost.
            const char high = char(c.unicode() >> 8);
            const char low = char(c.unicode() & 0xFF);
            bytes +=
                bigEndian ? QByteArray{&high, 1} + QByteArray{&low, 1} : QByteArray{&low, 1} + QByteArray{&high, 1};
        }
        return bytes;
    };
    const struct {
        const char *name;
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"UTF-16 LE", utf16(text, false), utf16(expected, false)},
        {"UTF-16 BE", utf16(text, true), utf16(expected, true)},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + text.toUtf8(), "\xEF\xBB\xBF" + expected.toUtf8()},
        {"UTF-8", text.toUtf8(), expected.toUtf8()},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(writeFile(ini(), c.before));
        IniFile file(ini());
        EXPECT_EQ(file.value(u"s", u"name"), u"Łódź"_s) << c.name;
        file.writeString(u"S", u"Name", u"Gdańsk"_s);
        file.save();
        // Comparing as hexadecimal makes a difference in marks or byte order readable in the
        // failure message.
        EXPECT_EQ(readFile(ini()).toHex(' '), c.after.toHex(' ')) << c.name;
    }
}

TEST_F(IniFileTest, FailedSaveThrowsAndLeavesTheOldFile)
{
    const QByteArray before = "[S]\nK=old\n";
    ASSERT_TRUE(writeFile(ini(), before));
    IniFile file(ini());
    // 4000 characters cannot fit into the 100 bytes allowed below, so the save has to fail while
    // writing.
    file.writeString(u"S", u"K", QString(4000, u'n'));

    try {
        // The limit object is local to the try block and is destroyed as the exception leaves it,
        // before the later save that needs more than 100 bytes.
        const FileSizeLimit full(100);
        file.save();
        ADD_FAILURE() << "save() did not throw";
    } catch (const ConfigError &error) {
        EXPECT_EQ(error.text(), u"Unable to write to "_s + ini());
    }

    // The old contents survive only if save() finishes writing elsewhere before it touches the
    // settings file; truncating it first would lose them.
    EXPECT_EQ(readFile(ini()), before);
    EXPECT_EQ(folderEntries(), QStringList{u"parcelwick.ini"_s}); // no temporary file left behind
    file.save(); // nothing was lost: the same object saves once the disk has room
    // Reading cuts the value to 2047 characters, so the comparison uses that much of the 4000
    // written.
    EXPECT_EQ(IniFile(ini()).value(u"S", u"K"), QString(4000, u'n').left(2047));
}

namespace {
// What a path is, without following a link: its type and, for a link, where it leads.
QString pathKind(const QString &path)
{
    // lstat describes the link itself where stat would describe its target, so a dangling link is
    // still seen as a link and not as nothing.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return u"nothing"_s;
    if (S_ISLNK(st.st_mode))
        return u"link to "_s + QFileInfo(path).symLinkTarget();
    // Only the type bits are kept, written in octal: a folder gives "40000" and a FIFO "10000". A
    // change of permissions alone would not show.
    return QString::number(st.st_mode & S_IFMT, 8);
}
} // namespace

// Whatever stands where the file should be and is no regular file is never opened in a way that
// blocks (a FIFO would hang the reader), reads as empty with a problem naming it, and is never
// replaced or written through. Nor is what took the place of a missing file after reading.
TEST(IniFile, WhatIsNoRegularFileIsNeitherReadNorReplaced)
{
    const auto fifo = [](const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; };
    const struct {
        const char *name;
        // Steps that set up the path, before the object is made or just before it saves. Each
        // returns whether it worked; an empty one is skipped, and where beforeReading is empty the
        // file is simply missing when read.
        std::function<bool(const QString &path, const QString &gone)> beforeReading, beforeSaving;
        QString reason; // of the problem, after the path
    } cases[] = {
        {"a folder",
         [](const QString &path, const QString &) {
             return QDir().mkdir(path) && writeFile(path + u"/inside"_s, "keep");
         },
         {},
         u"is not a regular file (a folder)"_s},
        {"a FIFO",
         [&](const QString &path, const QString &) { return fifo(path); },
         {},
         u"is not a regular file (a FIFO)"_s},
        {"a link to a device",
         [](const QString &path, const QString &) { return QFile::link(u"/dev/null"_s, path); },
         {},
         u"is not a regular file (a device)"_s},
        {"a dangling link",
         [](const QString &path, const QString &gone) { return QFile::link(gone, path); },
         {},
         u"is a symbolic link to %1, which does not exist"_s},
        {"missing when read, a FIFO when saved",
         {},
         [&](const QString &path, const QString &) { return fifo(path); },
         u"is not a regular file (a FIFO)"_s},
        {"missing when read, a dangling link when saved",
         {},
         [](const QString &path, const QString &gone) { return QFile::link(gone, path); },
         u"is a symbolic link to %1, which does not exist"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so what one leaves at the path cannot affect the next.
        QTemporaryDir dir;
        const QString path = dir.filePath(u"parcelwick.ini"_s);
        const QString gone = dir.filePath(u"gone.ini"_s);
        // Only the reasons about dangling links have a place for the target. QString::arg warns
        // when there is no place marker, so the others are used as they are.
        const QString reason = c.reason.contains(u"%1"_s) ? c.reason.arg(gone) : c.reason;
        if (c.beforeReading) {
            ASSERT_TRUE(c.beforeReading(path, gone));
        }
        IniFile file(path);
        EXPECT_EQ(file.value(u"S", u"K"), std::nullopt);
        // A missing file is not a problem in itself, so the text stays empty in the cases where
        // nothing stood at the path during reading.
        EXPECT_EQ(file.problem(), c.beforeReading ? u"The settings file "_s + path + u' ' + reason : QString());
        // Writing to the object is still accepted when the path has a problem; the refusal comes
        // from save().
        file.writeInteger(u"S", u"K", 1);
        // Placed after reading, so save() has to look at the path again and cannot rely on what
        // was found earlier.
        if (c.beforeSaving) {
            ASSERT_TRUE(c.beforeSaving(path, gone));
        }
        // Recorded after both setup steps, so it describes exactly what save() meets and must
        // leave in place.
        const QString before = pathKind(path);
        try {
            file.save();
            ADD_FAILURE() << "save() did not throw";
        } catch (const ConfigError &error) {
            EXPECT_EQ(error.text(), u"Unable to write to "_s + path + u": it "_s + reason);
        }
        EXPECT_EQ(pathKind(path), before);
        // Writing through the dangling link would create its target, so the target must still be
        // missing.
        EXPECT_FALSE(QFileInfo::exists(gone));
        // QDir lists FIFOs and dangling links only with the System filter, which folderEntries()
        // does not set; without it the entry itself would be missing from the list.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{u"parcelwick.ini"_s}); // no temporary file left behind
    }
}

TEST_F(IniFileTest, AFileThatCannotBeMadeRefusesToSave)
{
    // The settings file's folder is a regular file: the temporary file cannot be created.
    const QString blocked = dir.filePath(u"blocked"_s);
    ASSERT_TRUE(writeFile(blocked, "not a folder"));
    // Building the object on an impossible path and writing to it do not throw; the failure shows
    // only at save().
    IniFile nowhere(blocked + u"/parcelwick.ini"_s);
    nowhere.writeInteger(u"S", u"K", 1);
    try {
        nowhere.save();
        ADD_FAILURE() << "save() did not throw";
    } catch (const ConfigError &error) {
        // The message names the full settings path, not the blocking entry, and carries no reason
        // after it, unlike the one for something that is no regular file.
        EXPECT_EQ(error.text(), u"Unable to write to "_s + blocked + u"/parcelwick.ini"_s);
    }
    // The entry standing in the folder's place must not be removed or overwritten to make room.
    EXPECT_EQ(readFile(blocked), "not a folder");
}
