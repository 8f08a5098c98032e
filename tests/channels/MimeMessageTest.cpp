/*
 * Checks the mail message writer from the attachment field to the finished bytes. Most tests
 * change one thing in basicContent(), build a MimeMessage from it, collect its chunks with write()
 * and let inspect() hand the bytes to Python's email package, so an independent reader judges the
 * result. The remaining checks look at the raw bytes, where line lengths, line ends and doubled
 * dots can be seen. Failures are expected as ChannelError, at construction for addresses and by
 * the time of writing for attachments, and the error's kind matters as much as its text.
 */
#include "mime/MimeMessage.h"
#include "channels/ChannelError.h"

#include "support/Files.h"
#include "support/ProgramRun.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace parcelwick::channels;
using namespace parcelwick::mime;

using namespace Qt::StringLiterals;

// Readable failures for the parser's answers.
inline void PrintTo(const QJsonArray &array, std::ostream *os)
{
    *os << QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

namespace {

// The offset is 3600 seconds east of UTC, so the Date field must end in +0100 whatever time zone
// the machine is in.
const QDateTime FixedDate(QDate(2026, 3, 5), QTime(7, 8, 9), QTimeZone(3600));

QString str(const QJsonValue &value)
{
    return value.toString();
}

// The bytes a reader gets back from a text written with our line ends.
QByteArray crlf(QByteArray text)
{
    // The order matters: CRLF is reduced to LF first, or its CR would count as a line end of its
    // own. "a\r\nb\rc" becomes "a\nb\nc" and then "a\r\nb\r\nc".
    text.replace("\r\n", "\n").replace('\r', '\n').replace("\n", "\r\n");
    return text;
}

class MimeMessageTest : public ::testing::Test {
protected:
    // Besides the joined bytes it keeps how they arrived, so that a test can tell a message sent
    // in pieces from one built whole in memory.
    struct Written {
        QByteArray bytes;
        int chunks = 0;
        qsizetype largestChunk = 0;
    };

    // The default is the plain form, the one a mail reader understands; the SMTP form has doubled
    // dots that a reader would take for text.
    static Written write(const MimeMessage &message, MimeMessage::Form form = MimeMessage::Form::Plain)
    {
        Written out;
        message.writeTo(
            [&](const QByteArray &chunk) {
                out.bytes += chunk;
                ++out.chunks;
                out.largestChunk = std::max(out.largestChunk, chunk.size());
            },
            form);
        return out;
    }

    // What Python's email package reads from the message (see mime_inspect.py).
    QJsonObject inspect(const QByteArray &raw)
    {
        // Each call within a test writes to the same path, so only the latest message is left on
        // disk.
        const QString path = dir.filePath(u"message.eml"_s);
        EXPECT_TRUE(writeFile(path, raw));
        // The script's folder is a string literal set when the tests are compiled, so the working
        // directory does not matter. The interpreter must be at this absolute path.
        const ProgramResult run =
            runProgram(u"/usr/bin/python3"_s, {QStringLiteral(PARCELWICK_CHANNELS_TESTS_DIR "/mime_inspect.py"), path},
                       QProcessEnvironment::systemEnvironment());
        // An ASSERT cannot stand in a function that returns a value, so a failed run is only
        // recorded here; output that is no JSON gives an empty object, and the caller's
        // comparisons go on with that.
        EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
        return QJsonDocument::fromJson(run.standardOutput.toUtf8()).object();
    }

    // The file lives in the fixture's own folder and goes away with it. Each test gets a new
    // fixture, so equal names in two tests do not meet.
    QString makeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }

    // The smallest ordinary message: all ASCII, one recipient without a name, no attachments. A
    // test that changes one field can put a difference down to that field.
    static MailContent basicContent()
    {
        MailContent content;
        content.from = {u"Biuro"_s, u"biuro@firma.example"_s};
        content.to = {{{}, u"jan@example.com"_s}};
        content.subject = u"Hello"_s;
        content.html = u"<p>Hi</p>"_s;
        return content;
    }

    // The header lines, without their CRLF; a stray CR or LF stays in a line.
    static QByteArrayList headerLines(const QByteArray &raw)
    {
        QByteArray block = raw.left(raw.indexOf("\r\n\r\n"));
        // QByteArray splits at a single character only, so each CRLF is first exchanged for a NUL.
        // The length is given explicitly because the NUL would otherwise end the string at once. A
        // lone CR or LF is not a separator and remains visible to the caller.
        return block.replace("\r\n", QByteArrayView("\0", 1)).split('\0');
    }

    // Removed with everything in it when the fixture is destroyed, at the end of each test.
    QTemporaryDir dir;
};

// A semicolon ends a piece rather than standing between two, so one at the end adds nothing.
// "/a.pdf;;" gives "/a.pdf" and one empty piece, and ";" alone gives a single empty piece. Empty
// pieces are kept here and refused later, when the message is written.
TEST(MimeAttachmentField, CutsAtEverySemicolonWithoutTrimming)
{
    const struct {
        QString field;
        QStringList pieces;
    } cases[] = {
        {u""_s, {}},
        {u"/a/b.pdf"_s, {u"/a/b.pdf"_s}},
        {u"/a/b.pdf;"_s, {u"/a/b.pdf"_s}},
        {u"/a/b.pdf;/c.png"_s, {u"/a/b.pdf"_s, u"/c.png"_s}},
        {u"/a/b.pdf;;/c.png"_s, {u"/a/b.pdf"_s, u""_s, u"/c.png"_s}},
        {u"/a.pdf;;"_s, {u"/a.pdf"_s, u""_s}},
        {u";"_s, {u""_s}},
        {u" /a b.pdf ; /c.png"_s, {u" /a b.pdf "_s, u" /c.png"_s}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MimeMessage::splitAttachmentField(c.field), c.pieces) << c.field.toStdString();
}

// Covers the whole path of a message without files: the envelope, the header fields and their
// order, and a body that is the message itself with no multipart around it.
TEST_F(MimeMessageTest, MessageWithoutAttachmentsIsOneEightBitHtmlPart)
{
    MailContent content = basicContent();
    content.from = {u"Dział Obsługi Klienta"_s, u"obsluga@firma.example"_s};
    content.to = {{{}, u"jan@example.com"_s},
                  {u"Kowalska, Anna \"AK\""_s, u"anna@example.com"_s},
                  {u"Łukasz Żółć"_s, u"lukasz@example.com"_s}};
    content.subject = u"Faktura za marzec – zaległość"_s;
    // The body mixes a bare LF with a CRLF on purpose; both must leave as CRLF, which crlf()
    // reproduces in the expected value.
    content.html = u"<html><body>\n<p>Zażółć gęślą jaźń</p>\r\n</body></html>"_s;
    MimeMessage message(content, FixedDate);

    EXPECT_EQ(message.envelope().mailFrom, u"obsluga@firma.example"_s);
    EXPECT_EQ(message.envelope().rcptTo,
              QStringList({u"jan@example.com"_s, u"anna@example.com"_s, u"lukasz@example.com"_s}));

    const QByteArray raw = write(message).bytes;
    EXPECT_TRUE(raw.endsWith("\r\n"));
    // With every CRLF taken out, an LF that is left had no CR before it.
    EXPECT_FALSE(QByteArray(raw).replace("\r\n", "").contains('\n')) << "bare LF";
    EXPECT_TRUE(raw.contains("\r\nDate: Thu, 05 Mar 2026 07:08:09 +0100\r\n"));

    const QJsonObject parsed = inspect(raw);
    // The order of the fields is part of the check, and so is their number: a tenth field would
    // fail it.
    EXPECT_EQ(parsed[u"names"_s].toArray(),
              QJsonArray({u"From"_s, u"Reply-To"_s, u"To"_s, u"Subject"_s, u"Date"_s, u"MIME-Version"_s,
                          u"Message-ID"_s, u"Content-Type"_s, u"Content-Transfer-Encoding"_s}));
    EXPECT_EQ(parsed[u"from"_s].toArray(), QJsonArray({QJsonArray({content.from.name, content.from.address})}));
    EXPECT_EQ(parsed[u"replyTo"_s].toArray(), QJsonArray({QJsonArray({u""_s, content.from.address})}));
    QJsonArray to;
    for (const MailAddress &a : content.to)
        to.append(QJsonArray({a.name, a.address}));
    EXPECT_EQ(parsed[u"to"_s].toArray(), to);
    EXPECT_EQ(str(parsed[u"subject"_s]), content.subject);
    EXPECT_EQ(str(parsed[u"date"_s]), u"2026-03-05T07:08:09+01:00"_s);
    // The id in the written header must be the one the object reports, so that a caller can record
    // it without parsing the message.
    EXPECT_EQ(str(parsed[u"messageId"_s]), QString::fromLatin1(message.messageId()));
    EXPECT_TRUE(
        QRegularExpression(u"^<[0-9a-f]{32}@firma\\.example>$"_s).match(str(parsed[u"messageId"_s])).hasMatch());
    EXPECT_TRUE(parsed[u"headerDefects"_s].toArray().isEmpty()) << QJsonDocument(parsed).toJson().toStdString();

    const QJsonObject tree = parsed[u"tree"_s].toObject();
    EXPECT_EQ(str(tree[u"type"_s]), u"text/html"_s);
    EXPECT_EQ(str(tree[u"params"_s].toObject()[u"charset"_s]).toLower(), u"utf-8"_s);
    EXPECT_EQ(str(tree[u"cte"_s]), u"8bit"_s);
    // The inspector hands bodies over in base64, so the comparison is byte for byte. The line end
    // added here is the one the writer puts after the body, which itself ends without one.
    EXPECT_EQ(QByteArray::fromBase64(tree[u"data"_s].toString().toLatin1()), crlf(content.html.toUtf8()) + "\r\n");
}

// The name and then the address are taken away in turn. Without a name the address stands bare,
// with no angle brackets.
TEST_F(MimeMessageTest, FromHoldsTheAddressAloneWithoutASenderName)
{
    MailContent content = basicContent();
    content.from.name.clear();
    const QByteArray raw = write(MimeMessage(content, FixedDate)).bytes;
    EXPECT_TRUE(raw.startsWith("From: biuro@firma.example\r\nReply-To: biuro@firma.example\r\n"));

    // An empty sender address is accepted and gives an empty reverse path. There is then nothing
    // to reply to, so the Reply-To field is left out altogether.
    content.from.address.clear();
    const MimeMessage noSender(content, FixedDate);
    EXPECT_EQ(noSender.envelope().mailFrom, QString());
    const QByteArray rawNoSender = write(noSender).bytes;
    EXPECT_FALSE(rawNoSender.contains("Reply-To"));
    // With no sender domain to take, only the form of the part after "@" can be checked.
    EXPECT_TRUE(QRegularExpression(u"^<[0-9a-f]{32}@[A-Za-z0-9._-]+>$"_s)
                    .match(QString::fromLatin1(noSender.messageId()))
                    .hasMatch());
}

// Every header text a sender could queue comes back unchanged through a real reader, on
// header lines of at most 78 characters, without adding a header of its own.
TEST_F(MimeMessageTest, HeaderTextIsEncodedFoldedAndNeverStartsALine)
{
    // At 114 characters of plain ASCII it cannot share one line of 78 with its field name, so it
    // has to be folded even though no character needs encoding.
    const QString longAscii = u"Monthly statement for account 12345 - please read the whole of it before "
                              "the end of the month, thank you very much"_s;
    // The texts try line breaks followed by a field name, a NUL, a URL with no blank to fold at,
    // text that already looks like an encoded word, and blanks at the edges. An encoded word typed
    // by the user must come back as those very characters, not decoded.
    const struct {
        QString subject;
        QString name;
    } cases[] = {
        {u"Hello\r\nBcc: victim@example.com"_s, u"Eve\nX-Injected: yes"_s},
        {u"Line\rbreak and\ttab"_s, u"Null\u0000byte"_s},
        {longAscii, u"Jan Maria Kowalski-Nowak"_s},
        {u"Zamówienie nr 42: potwierdzenie płatności, wysyłka jutro – dziękujemy za zakupy w naszym sklepie 😀"_s,
         u"Przedsiębiorstwo Handlowo-Usługowe „Żuraw” spółka z ograniczoną odpowiedzialnością"_s},
        {u"see https://example.com/a/very/long/path/that/does/not/fit/on/one/header/line/at/all?x=1"_s,
         u"O'Brien (sales) <boss@example.com>"_s},
        {u"=?UTF-8?B?SGVsbG8=?= literal"_s, u"=?UTF-8?B?SGVsbG8=?="_s},
        {u"  padded  subject "_s, u"back\\slash \"quoted\""_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.subject.toStdString());
        MailContent content = basicContent();
        content.subject = c.subject;
        content.from.name = c.name;
        // The same name is used in From and To, so both fields are tested with each text. The
        // second recipient shows that nothing in the first name spills over into the next entry.
        content.to = {{c.name, u"jan@example.com"_s}, {u"Second"_s, u"second@example.com"_s}};
        const QByteArray raw = write(MimeMessage(content, FixedDate)).bytes;

        for (const QByteArray &line : headerLines(raw)) {
            EXPECT_FALSE(line.contains('\r') || line.contains('\n'));
            EXPECT_LE(line.size(), 78) << line.toStdString();
            // A line may only begin with a field the writer knows or with the blank of a
            // continuation. A "Bcc:" or "X-Injected:" that reached the start of a line matches
            // neither.
            EXPECT_TRUE(QRegularExpression(u"^(From|Reply-To|To|Subject|Date|MIME-Version|Message-ID|Content-Type|"
                                           "Content-Transfer-Encoding): |^ "_s)
                            .match(QString::fromLatin1(line))
                            .hasMatch())
                << line.toStdString();
        }

        // Control characters in a name become blanks. Python before 3.14 reads a blank between
        // two encoded words of a display name (cpython gh-128110), so blanks are compared loosely.
        const QString name = QString(c.name).replace(QRegularExpression(u"[\\x00-\\x1f]"_s), u" "_s).simplified();
        const QJsonObject parsed = inspect(raw);
        // Nine is the number of fields an ordinary message has, so neither an added nor a lost
        // field goes unnoticed.
        EXPECT_EQ(parsed[u"names"_s].toArray().size(), 9);
        // The subject is compared exactly, with its line breaks and double blanks; only names are
        // allowed to differ in blanks.
        EXPECT_EQ(str(parsed[u"subject"_s]), c.subject);
        const QJsonArray from = parsed[u"from"_s].toArray()[0].toArray();
        EXPECT_EQ(from[0].toString().simplified(), name);
        EXPECT_EQ(from[1].toString(), u"biuro@firma.example"_s);
        const QJsonArray to = parsed[u"to"_s].toArray();
        // This must stop the test, since the entries are indexed right after it.
        ASSERT_EQ(to.size(), 2);
        EXPECT_EQ(to[0].toArray()[0].toString().simplified(), name);
        EXPECT_EQ(to[0].toArray()[1].toString(), u"jan@example.com"_s);
        EXPECT_EQ(to[1].toArray(), QJsonArray({u"Second"_s, u"second@example.com"_s}));
    }
}

// The body goes out as 8bit only if the server allows that and no line is too long. Each case
// states the encoding expected, then the text is read back to show that the choice does not alter
// it.
TEST_F(MimeMessageTest, HtmlGoesQuotedPrintableWhenEightBitWouldBreakALine)
{
    // SMTP allows 998 octets in a line besides its CRLF. The first case fills that exactly: 3 for
    // the opening tag, 991 letters and 4 for the closing tag. One letter more, as in the third
    // case, forces quoted-printable.
    const QString line998 = QString(998, u'x');
    const struct {
        QString html;
        bool eightBitAllowed;
        const char *encoding;
    } cases[] = {
        {u"<p>"_s + line998.left(991) + u"</p>"_s, true, "8bit"},
        {line998 + u"\n.next"_s, true, "8bit"},
        {line998 + u"y"_s, true, "quoted-printable"},
        {u"."_s + line998, true, "quoted-printable"}, // the dot the DATA phase doubles counts
        {u"a\u0000b"_s, true, "quoted-printable"},
        {u"<p>zażółć = \t\nnext line  </p>\n"_s, false, "quoted-printable"},
        {u""_s, true, "8bit"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.html.left(20).toStdString());
        MailContent content = basicContent();
        content.html = c.html;
        MimeMessage message(content, FixedDate);
        // The permission has to be set before writing, because it decides the encoding of the
        // body.
        message.setEightBitAllowed(c.eightBitAllowed);
        const QByteArray raw = write(message, MimeMessage::Form::SmtpData).bytes;
        EXPECT_TRUE(raw.contains(QByteArray("\r\nContent-Transfer-Encoding: "_ba + c.encoding + "\r\n")));
        // Splitting at LF leaves the CR on each piece, hence 999 rather than 998. The SMTP form is
        // measured because the limit applies to what is sent, doubled dots included.
        for (const QByteArray &line : raw.split('\n'))
            EXPECT_LE(line.size(), 999); // 998 and the CR

        // The message is written a second time in the plain form, since the doubled dots of the
        // first would show up as changes in the text.
        const QJsonObject tree = inspect(write(message).bytes)[u"tree"_s].toObject();
        QByteArray expected = crlf(c.html.toUtf8());
        // An empty body stays empty. Any other gets the extra line end, even if it already
        // finishes with one, as the sixth case does.
        if (!expected.isEmpty())
            expected += "\r\n"; // the line end the body gets before the end of the message
        EXPECT_EQ(QByteArray::fromBase64(tree[u"data"_s].toString().toLatin1()), expected);
    }
}

// The SMTP form must be the plain form with one more dot on each line that starts with a dot, both
// for a single body and inside a multipart message.
TEST_F(MimeMessageTest, DataFormDoublesLeadingDotsAndNothingElse)
{
    MailContent content = basicContent();
    // Dots stand at the very start, doubled, inside a word and alone on a line, so only some of
    // them may be touched: "..two" becomes "...two", while "mid.dle" stays.
    content.html = u".\n..two\nmid.dle\n.\r\nend"_s;
    content.attachments = {makeFile(u"a.txt"_s, "x")};
    for (bool withAttachment : {false, true}) {
        MailContent c = content;
        if (!withAttachment)
            c.attachments.clear();
        // Both forms come from one object, because a second message could differ in its id and the
        // comparison would fail for that reason alone.
        const MimeMessage message(c, FixedDate);
        const QByteArray plain = write(message).bytes;
        const QByteArray data = write(message, MimeMessage::Form::SmtpData).bytes;
        // The CRLF put in front lets the replacement treat the first line like all the others;
        // mid(2) takes it off again.
        QByteArray stuffed = "\r\n" + plain;
        stuffed.replace("\r\n.", "\r\n..");
        EXPECT_EQ(data, stuffed.mid(2));
        // A line with a single dot ends the DATA phase, so none may occur in the message. It
        // follows too that writing does not add that closing line.
        EXPECT_FALSE(QByteArray("\r\n" + data).contains("\r\n.\r\n"));
    }
}

// SIZE= declares this count and the server compares it with what arrives: it is exact for every
// length of the base64 tail and for the dots the DATA phase doubles.
TEST_F(MimeMessageTest, SizeIsWhatIsWrittenInEitherForm)
{
    // Two of the lines start with a dot, so the two forms differ in size, and the letters outside
    // ASCII take more bytes than characters.
    const QString html = u".first\n<p>za\u017c\u00f3\u0142\u0107</p>\n..second"_s;
    QStringList files;
    // Lengths 0 to 3 go through every padding of base64. A line of 76 characters holds 57 bytes,
    // so 56, 57 and 58 lie around the first line break and 114 fills two lines. The last length,
    // 58373 bytes, needs many lines and ends in a partial one.
    for (const qsizetype bytes : {0, 1, 2, 3, 56, 57, 58, 114, 57 * 1024 + 5})
        files << makeFile(u"f%1.bin"_s.arg(bytes), QByteArray(bytes, '\x9c'));
    const struct {
        const char *what;
        QStringList attachments;
        bool eightBitAllowed;
    } cases[] = {
        {"8bit html", {}, true},
        {"quoted-printable html", {}, false},
        {"attachments of every tail length", files, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MailContent content = basicContent();
        content.html = html;
        content.attachments = c.attachments;
        MimeMessage message(content, FixedDate);
        message.setEightBitAllowed(c.eightBitAllowed);
        // The same object is asked for both forms in turn, so neither counting nor writing may
        // leave anything behind that changes the next result.
        for (const auto form : {MimeMessage::Form::SmtpData, MimeMessage::Form::Plain})
            EXPECT_EQ(message.size(form), write(message, form).bytes.size());
    }
}

// With files the message becomes multipart/alternative holding a plain note and a
// multipart/related, which in turn holds the HTML and then the files in the order given.
TEST_F(MimeMessageTest, AttachmentsMakeAlternativeWithRelatedHtmlAndFileParts)
{
    QByteArray pdf = "%PDF-1.4\n";
    // Random bytes bring in every kind of value, NUL, CR and LF among them, so a file treated as
    // text anywhere would not come back equal.
    for (int i = 0; i < 300 * 1024; ++i)
        pdf.append(char(QRandomGenerator::global()->bounded(256)));
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
    // The content imitates a delimiter line. It must come back whole and must not cut the message
    // into more parts.
    const QByteArray other = "--=_alt_ffff\r\n=_ looks like a boundary\r\n";
    const QString unicodeName = u"zdjęcie z urlopu (1) – „plaża” w Dębkach i okolicy, lipiec 2026.jpg"_s;

    MailContent content = basicContent();
    content.html = u"<p>Faktura w załączniku = patrz niżej</p><img src=\"cid:wykres.png\">"_s;
    // The field ends with a semicolon, which closes the fourth path and does not add a fifth,
    // empty one.
    content.attachments = MimeMessage::splitAttachmentField(
        dir.filePath(u"faktura.pdf"_s) + u";"_s + dir.filePath(u"wykres.png"_s) + u";"_s +
        dir.filePath(u"data.unknownext"_s) + u";"_s + dir.filePath(unicodeName) + u";"_s);
    // The files are read only when the message is written.
    const MimeMessage message(content, FixedDate);
    makeFile(u"faktura.pdf"_s, pdf);
    makeFile(u"wykres.png"_s, png);
    makeFile(u"data.unknownext"_s, other);
    makeFile(unicodeName, png);

    const Written written = write(message);
    EXPECT_GT(written.chunks, 4); // the 300 KiB file went out in pieces
    // The limit on a chunk shows that the large file is never passed on in one piece.
    EXPECT_LT(written.largestChunk, 70 * 1024);
    const QByteArray body = written.bytes.mid(written.bytes.indexOf("\r\n\r\n"));
    for (const QByteArray &line : body.split('\n')) {
        // Content-ID is left out of the limit: the percent-encoded name is far longer than a line
        // and has no blank at which it could be folded.
        if (!line.startsWith("Content-ID:")) {
            EXPECT_LE(line.size(), 77) << line.toStdString(); // 76 and the CR
        }
    }

    const QJsonObject parsed = inspect(written.bytes);
    const QJsonObject top = parsed[u"tree"_s].toObject();
    EXPECT_TRUE(top[u"defects"_s].toArray().isEmpty());
    EXPECT_EQ(str(top[u"type"_s]), u"multipart/alternative"_s);
    const QJsonArray topParts = top[u"parts"_s].toArray();
    ASSERT_EQ(topParts.size(), 2);

    const QJsonObject note = topParts[0].toObject();
    EXPECT_EQ(str(note[u"type"_s]), u"text/plain"_s);
    EXPECT_EQ(str(note[u"cte"_s]), u"quoted-printable"_s);
    EXPECT_EQ(str(note[u"disposition"_s]), u"inline"_s);
    // No line end follows the note here, because the CRLF before a delimiter belongs to the
    // delimiter and not to the part.
    EXPECT_EQ(QByteArray::fromBase64(note[u"data"_s].toString().toLatin1()),
              "An HTML viewer is required to see this message");

    const QJsonObject related = topParts[1].toObject();
    EXPECT_EQ(str(related[u"type"_s]), u"multipart/related"_s);
    EXPECT_EQ(str(related[u"params"_s].toObject()[u"type"_s]), u"text/html"_s);
    const QJsonArray parts = related[u"parts"_s].toArray();
    // The HTML and the four files make five; the loop below relies on that count when it indexes
    // them.
    ASSERT_EQ(parts.size(), 5);

    const QJsonObject html = parts[0].toObject();
    EXPECT_EQ(str(html[u"type"_s]), u"text/html"_s);
    EXPECT_EQ(str(html[u"params"_s].toObject()[u"charset"_s]).toLower(), u"utf-8"_s);
    EXPECT_EQ(str(html[u"cte"_s]), u"quoted-printable"_s);
    EXPECT_EQ(str(html[u"disposition"_s]), u"inline"_s);
    // Inside a multipart the HTML comes back without an added line end, unlike the body of a
    // message without files. Its "=" signs also have to survive quoted-printable.
    EXPECT_EQ(QByteArray::fromBase64(html[u"data"_s].toString().toLatin1()), content.html.toUtf8());

    // Images are shown inline and other files are offered as attachments; an unknown extension
    // falls back to application/octet-stream. The content id is the file name, which is what lets
    // "cid:wykres.png" in the HTML find its picture. A name outside ASCII is percent-encoded there
    // but returned in full as the file name.
    const struct {
        QString name;
        QString type;
        QString disposition;
        QString cid;
        QByteArray bytes;
    } files[] = {
        {u"faktura.pdf"_s, u"application/pdf"_s, u"attachment"_s, u"<faktura.pdf>"_s, pdf},
        {u"wykres.png"_s, u"image/png"_s, u"inline"_s, u"<wykres.png>"_s, png},
        {u"data.unknownext"_s, u"application/octet-stream"_s, u"attachment"_s, u"<data.unknownext>"_s, other},
        {unicodeName, u"image/jpeg"_s, u"inline"_s,
         u"<"_s + QString::fromLatin1(QUrl::toPercentEncoding(unicodeName, "!#$&'*+-/=?^_`{|}~.@")) + u">"_s, png},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(files[i].name.toStdString());
        const QJsonObject part = parts[i + 1].toObject();
        EXPECT_EQ(str(part[u"type"_s]), files[i].type);
        EXPECT_EQ(str(part[u"params"_s].toObject()[u"name"_s]), files[i].name);
        EXPECT_EQ(str(part[u"filename"_s]), files[i].name);
        EXPECT_EQ(str(part[u"disposition"_s]), files[i].disposition);
        EXPECT_EQ(str(part[u"cte"_s]), u"base64"_s);
        EXPECT_EQ(str(part[u"cid"_s]), files[i].cid);
        EXPECT_TRUE(part[u"defects"_s].toArray().isEmpty());
        EXPECT_EQ(QByteArray::fromBase64(part[u"data"_s].toString().toLatin1()), files[i].bytes);
    }
}

// An empty HTML part is still written, so the file keeps its place after it rather than becoming
// the first part of the multipart/related.
TEST_F(MimeMessageTest, EmptyBodyWithAttachmentStillSendsTheFile)
{
    MailContent content = basicContent();
    content.html.clear();
    content.attachments = {makeFile(u"umowa.pdf"_s, "%PDF-1.4 tiny")};
    // The way down is the top multipart, its second part, which is the multipart/related, and then
    // the parts of that one.
    const QJsonArray parts = inspect(write(MimeMessage(content, FixedDate)).bytes)[u"tree"_s]
                                 .toObject()[u"parts"_s]
                                 .toArray()[1]
                                 .toObject()[u"parts"_s]
                                 .toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(str(parts[0].toObject()[u"data"_s]), QString());
    EXPECT_EQ(QByteArray::fromBase64(parts[1].toObject()[u"data"_s].toString().toLatin1()), "%PDF-1.4 tiny");
}

// A file that cannot be read fails the writing with its name, after the parts before it; the
// message is never completed. What the message names wrongly fails for good; a file that is there
// but cannot be read now may be put right by its owner.
TEST_F(MimeMessageTest, UnreadableAttachmentFailsNamingTheFile)
{
    // This readable file stands before the faulty one in several cases, so the failure comes when
    // part of the message has already been passed on.
    const QString good = makeFile(u"ok.pdf"_s, "%PDF");
    const QString locked = makeFile(u"locked.pdf"_s, "%PDF");
    QFile::setPermissions(locked, {});
    QDir(dir.path()).mkdir(u"folder"_s);
    using Kind = ChannelError::Kind;
    // The text expected in the error is the path itself, except where a path cannot be shown as it
    // is: an empty one is described, and a line break in a name appears as \x0a. Only the file
    // without read permission is Temporary, since the message names it correctly.
    const struct {
        QString field;
        QString inError;
        Kind kind;
    } cases[] = {
        {good + u";"_s + dir.filePath(u"missing.pdf"_s), dir.filePath(u"missing.pdf"_s), Kind::Permanent},
        {good + u";;"_s + good, u"empty file name"_s, Kind::Permanent},
        {dir.filePath(u"folder"_s), dir.filePath(u"folder"_s), Kind::Permanent},
        {good + u"/inside.pdf"_s, u"inside.pdf"_s, Kind::Permanent},
        {good + u";"_s + dir.filePath(u"bad\nname.pdf"_s), dir.filePath(u"bad\\x0aname.pdf"_s), Kind::Permanent},
        {locked, locked, Kind::Temporary},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field.toStdString());
        // The file is tried directly instead of asking for the user id, so the case is skipped
        // wherever permissions do not stop the reading.
        if (c.field == locked && QFile(locked).open(QIODevice::ReadOnly))
            continue; // root reads it all the same
        MailContent content = basicContent();
        content.attachments = MimeMessage::splitAttachmentField(c.field);
        const MimeMessage message(content, FixedDate);
        QByteArray sent;
        try {
            message.writeTo([&](const QByteArray &chunk) { sent += chunk; });
            ADD_FAILURE() << "no error";
        } catch (const ChannelError &e) {
            EXPECT_TRUE(e.text().contains(c.inError)) << e.text().toStdString();
            EXPECT_FALSE(e.text().contains(u'\n'));
            EXPECT_EQ(e.kind(), c.kind);
        }
        // The closing delimiter of a multipart ends in two hyphens and a line end. Without it the
        // bytes already passed on cannot be taken for a complete message.
        EXPECT_FALSE(sent.contains("--\r\n")) << "the message was closed";
    }
}

// A path checked at the call and swapped for a link into a closed folder later is judged where
// the file opened lies: it fails for good and nothing of it is read. The rest is sent as ever.
TEST_F(MimeMessageTest, AnAttachmentThatLiesInAClosedFolderIsNeverRead)
{
    // A folder of its own, outside the one the attachments are in, so that only the link leads
    // into it.
    QTemporaryDir closed;
    ASSERT_TRUE(writeFile(closed.filePath(u"parcelwick.ini"_s), "SMTPPass=secret"));
    const QString good = makeFile(u"ok.pdf"_s, "%PDF");
    const QString swapped = dir.filePath(u"report.pdf"_s);
    ASSERT_TRUE(QFile::link(closed.filePath(u"parcelwick.ini"_s), swapped));
    MailContent content = basicContent();
    // The canonical path is used because the temporary folder may itself be reached through a
    // link, while the file opened is judged by where it really lies.
    content.closedFolders = {QFileInfo(closed.path()).canonicalFilePath()};
    content.attachments = {good, swapped};
    QByteArray sent;
    // Construction stands inside the try as well, so the test holds whichever of the two steps
    // raises the error.
    try {
        const MimeMessage message(content, FixedDate);
        message.writeTo([&](const QByteArray &chunk) { sent += chunk; });
        ADD_FAILURE() << "no error";
    } catch (const ChannelError &e) {
        // The error names both the path the message gave and the closed folder it led to, as the
        // first alone would not explain the refusal.
        EXPECT_TRUE(e.text().contains(swapped)) << e.text().toStdString();
        EXPECT_TRUE(e.text().contains(u"lies in "_s + content.closedFolders[0])) << e.text().toStdString();
        EXPECT_EQ(e.kind(), ChannelError::Kind::Permanent);
    }
    // Attachments travel in base64, so the content is looked for in that form. Its 15 bytes make
    // 20 characters without padding, which fit on one line and would be found in one piece.
    EXPECT_FALSE(sent.contains(QByteArray("SMTPPass=secret").toBase64()));

    // The closed folder is still set here; a file lying elsewhere has to go through all the same.
    content.attachments = {good};
    const MimeMessage allowed(content, FixedDate);
    EXPECT_TRUE(write(allowed).bytes.contains(QByteArray("%PDF").toBase64()));
}

// An address that can never go is refused when the message is made: for good when it is a
// recipient's (the message's fault), as a sender the settings must put right when it is the
// sender's. An address outside ASCII is no such fault: how it goes is the server's to decide.
TEST_F(MimeMessageTest, AddressesThatCouldBreakTheDialogueAreRefused)
{
    const QString refused[] = {
        u"jan@example.com\r\nRCPT TO:<x@evil.example>"_s,
        u"jan@exa\nmple.com"_s,
        QString(u"jan\u0000@example.com"_s),
        u"<jan@example.com>"_s,
        u"jan kowalski@example.com"_s,
        u"jan@\u00fc"_s + QString(70, u'a') + u".example"_s, // a label longer than 63 octets
        u""_s,
        QString(400, u'a') + u"@example.com"_s,
    };
    for (const QString &address : refused) {
        SCOPED_TRACE(address.toStdString());
        MailContent content = basicContent();
        // The bad address is added after a good one, so a single bad recipient is enough to refuse
        // the whole message.
        content.to.append({u"X"_s, address});
        try {
            // Building the object is the whole test: the refusal must come before anything is
            // written.
            MimeMessage message(content, FixedDate);
            ADD_FAILURE() << "taken as a recipient";
        } catch (const ChannelError &e) {
            EXPECT_EQ(e.kind(), ChannelError::Kind::Permanent);
        }
        content = basicContent();
        // An empty sender is valid and means the empty reverse path, so that entry is replaced by
        // an address with a CR in it.
        content.from.address = address.isEmpty() ? u"a\rb@example.com"_s : address;
        try {
            MimeMessage message(content, FixedDate);
            ADD_FAILURE() << "taken as the sender";
        } catch (const ChannelError &e) {
            EXPECT_EQ(e.kind(), ChannelError::Kind::AccountUnusable);
        }
    }

    // These three are unusual but valid: a domain outside ASCII, a quoted mailbox with a blank,
    // and a mailbox name outside ASCII. The envelope keeps them exactly as given.
    MailContent content = basicContent();
    content.to = {{{}, u"jan@b\u00fccher.example"_s},
                  {{}, u"\"jan kowalski\"@example.com"_s},
                  {{}, u"\u017caneta@example.com"_s}};
    const MimeMessage message(content, FixedDate);
    EXPECT_EQ(message.envelope().rcptTo, QStringList({u"jan@b\u00fccher.example"_s, u"\"jan kowalski\"@example.com"_s,
                                                      u"\u017caneta@example.com"_s}));
}

// The header's addresses follow what the server offers, decided once it is known: with SMTPUTF8
// they stand as written, in UTF-8, and the transaction declares it; without it the header is
// ASCII: a domain in its ACE form, and a mailbox whose part before "@" has no ASCII form as an
// empty group naming it, so the field stays well-formed for the other recipients. The size
// declared is what is written.
TEST_F(MimeMessageTest, AddressesOutsideAsciiAreWrittenAsTheServerTakesThem)
{
    const MailAddress jorg{u"J\u00f6rg"_s, u"j\u00f6rg@example.com"_s};
    const MailAddress ann{{}, u"ann@b\u00fccher.example"_s};
    const MailAddress bob{{}, u"bob@example.com"_s};
    const MailAddress biuro{u"Biuro"_s, u"biuro@firma.example"_s};
    const MailAddress idnSender{u"Biuro"_s, u"biuro@f\u00efrma.example"_s};
    // Builds an entry in the form the inspector reports, a name followed by an address.
    const auto pair = [](const QString &name, const QString &address) { return QJsonArray({name, address}); };
    // In the second case the three recipients part ways: the first gets its domain as
    // xn--bcher-kva.example, the second leaves the address list and appears only as the name of a
    // group, and the third is unchanged. The parameter text begins with a blank.
    const struct {
        const char *what;
        MailAddress from;
        QList<MailAddress> to;
        bool smtpUtf8;
        QByteArray parameters;
        QJsonArray fromParsed, toParsed, groups;
    } cases[] = {
        {"offered: as written",
         biuro,
         {ann, jorg, bob},
         true,
         " SMTPUTF8",
         {pair(u"Biuro"_s, biuro.address)},
         {pair({}, ann.address), pair(u"J\u00f6rg"_s, jorg.address), pair({}, bob.address)},
         {}},
        {"not offered: ACE, and a group for what has no ASCII form",
         biuro,
         {ann, jorg, bob},
         false,
         "",
         {pair(u"Biuro"_s, biuro.address)},
         {pair({}, u"ann@xn--bcher-kva.example"_s), pair({}, bob.address)},
         {u"J\u00f6rg <j\u00f6rg@example.com>"_s}},
        {"not offered: the only recipient as a group",
         biuro,
         {{{}, jorg.address}},
         false,
         "",
         {pair(u"Biuro"_s, biuro.address)},
         {},
         {jorg.address}},
        {"not offered: the sender's domain in ACE",
         idnSender,
         {bob},
         false,
         "",
         {pair(u"Biuro"_s, u"biuro@xn--frma-5pa.example"_s)},
         {pair({}, bob.address)},
         {}},
        {"offered: the sender's domain alone asks for it",
         idnSender,
         {bob},
         true,
         " SMTPUTF8",
         {pair(u"Biuro"_s, idnSender.address)},
         {pair({}, bob.address)},
         {}},
        {"offered, all ASCII: nothing to declare",
         biuro,
         {bob},
         true,
         "",
         {pair(u"Biuro"_s, biuro.address)},
         {pair({}, bob.address)},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MailContent content = basicContent();
        content.from = c.from;
        content.to = c.to;
        MimeMessage message(content, FixedDate);
        // The server's offer is passed on after construction and before anything is asked of the
        // message, because the parameters, the size and the header all depend on it.
        message.adaptTo(true, c.smtpUtf8);
        EXPECT_EQ(message.mailParameters(), c.parameters);
        const QByteArray raw = write(message, MimeMessage::Form::SmtpData).bytes;
        EXPECT_EQ(message.transferSize(), raw.size());
        const QByteArray header = raw.left(raw.indexOf("\r\n\r\n"));
        // The cast is needed where char is signed: there a byte above 127 is negative and would
        // pass as smaller than 0x80.
        const bool ascii = std::all_of(header.begin(), header.end(), [](char b) { return uchar(b) < 0x80; });
        // The declaration and the header must agree: SMTPUTF8 is asked for exactly when the header
        // holds bytes outside ASCII, and the offer alone is no reason to ask.
        EXPECT_EQ(ascii, c.parameters.isEmpty()) << header.toStdString();

        // The SMTP form can be read directly here, as the short body has no line that starts with
        // a dot.
        const QJsonObject parsed = inspect(raw);
        EXPECT_EQ(parsed[u"from"_s].toArray(), c.fromParsed);
        EXPECT_EQ(parsed[u"to"_s].toArray(), c.toParsed);
        // Python before 3.14 reads a blank between two encoded words (see above).
        QStringList groups;
        // Blanks are removed on both sides, so one read between two encoded words cannot make
        // equal group names differ.
        for (const QJsonValue &group : parsed[u"toGroups"_s].toArray())
            groups << group.toString().remove(u' ');
        QStringList expectedGroups;
        for (const QJsonValue &group : c.groups)
            expectedGroups << group.toString().remove(u' ');
        EXPECT_EQ(groups, expectedGroups);
        // Raw UTF-8 in the header is left out of the check for defects. In the ASCII cases the
        // domain in the message id must be ASCII too, in its ACE form where the sender's domain
        // needs one.
        if (ascii) {
            EXPECT_TRUE(parsed[u"headerDefects"_s].toArray().isEmpty()) << QJsonDocument(parsed).toJson().toStdString();
            EXPECT_TRUE(str(parsed[u"messageId"_s]).endsWith(u"@firma.example>"_s) ||
                        str(parsed[u"messageId"_s]).endsWith(u"@xn--frma-5pa.example>"_s));
        }
        // Reply-To names the sender as From does.
        EXPECT_EQ(parsed[u"replyTo"_s].toArray(), QJsonArray({pair({}, c.fromParsed[0].toArray()[1].toString())}));
    }
}

} // namespace
