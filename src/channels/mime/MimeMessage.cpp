#include "mime/MimeMessage.h"

#include "channels/ChannelError.h"
#include "mime/MimeEncoding.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace parcelwick::channels;

namespace parcelwick::mime {

using namespace MimeEncoding;

namespace {

constexpr qsizetype AddressLimit = 320;   // 64 for the local part, "@", 255 for the domain
constexpr qsizetype SmtpLineLimit = 998;  // bytes per line without CRLF (RFC 5321)
constexpr qsizetype Base64LineBytes = 57; // 76 characters of base64
constexpr qsizetype ReadChunk = Base64LineBytes * 1024;
constexpr qsizetype FlushSize = 64 * 1024;

QByteArray randomHex(int words)
{
    QByteArray bytes;
    for (int i = 0; i < words; ++i) {
        const quint32 value = QRandomGenerator::system()->generate();
        bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
    }
    return bytes.toHex();
}

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// The address with control characters spelled out, for an error text that stays one line.
[[noreturn]] void badAddress(const QString &address, const QString &why, ChannelError::Kind kind)
{
    throw ChannelError(QStringLiteral("Invalid e-mail address \"%1\": %2").arg(printable(address), why), kind);
}

// Whether the address can go into a header and onto the command line; see the constructor.
// Throws ChannelError of kind when it cannot.
void checkAddress(const QString &address, ChannelError::Kind kind)
{
    if (address.size() > AddressLimit)
        badAddress(address, QStringLiteral("too long"), kind);
    bool quoted = false;
    for (qsizetype i = 0; i < address.size(); ++i) {
        const char16_t c = address[i].unicode();
        if (c < 0x20 || c == 0x7f)
            badAddress(address, QStringLiteral("it holds a control character"), kind);
        if (c == u'<' || c == u'>')
            badAddress(address, QStringLiteral("it holds an angle bracket"), kind);
        if (c == u'"')
            quoted = !quoted;
        else if (c == u'\\' && quoted)
            ++i;
        else if (c == u' ' && !quoted)
            badAddress(address, QStringLiteral("it holds a blank"), kind);
    }
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    const QString domain = at < 0 ? QString() : address.mid(at + 1);
    if (!isAscii(domain) && QUrl::toAce(domain).isEmpty())
        badAddress(address, QStringLiteral("the domain is not a valid host name"), kind);
}

// The address with its domain in the ACE (xn--) form, as far as the constructor checked it.
QString withAceDomain(const QString &address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0 || isAscii(QStringView(address).sliced(at + 1)))
        return address;
    return address.left(at + 1) + QString::fromLatin1(QUrl::toAce(address.mid(at + 1)));
}

// The address as a message without SMTPUTF8 carries it: its domain in the ACE form. Empty when
// the part before "@" is not ASCII, which has no such form.
QString asciiAddress(const QString &address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (!isAscii(QStringView(address).first(at < 0 ? address.size() : at)))
        return {};
    return withAceDomain(address);
}

bool isDotAtom(const QString &text)
{
    if (text.isEmpty() || text.startsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char('.')))
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.' ||
                        u == u'-' || u == u'_';
        if (!ok)
            return false;
    }
    return true;
}

QByteArray messageIdHost(const QString &senderAddress)
{
    const QString domain = senderAddress.mid(senderAddress.lastIndexOf(QLatin1Char('@')) + 1);
    if (senderAddress.contains(QLatin1Char('@')) && isDotAtom(domain))
        return domain.toLatin1();
    const QString machine = QSysInfo::machineHostName();
    return isDotAtom(machine) ? machine.toLatin1() : QByteArray("localhost");
}

// Splits at CRLF, LF or a lone CR, the way the quoted-printable lines do.
QList<QByteArrayView> textLines(QByteArrayView text)
{
    QList<QByteArrayView> lines;
    if (text.isEmpty())
        return lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
            lines.append(text.sliced(start, i - start));
            if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    return lines;
}

// 8bit is safe when no line (dot-stuffed) passes the SMTP limit and nothing is a NUL.
bool fitsEightBit(const QList<QByteArrayView> &lines)
{
    for (QByteArrayView line : lines) {
        if (line.contains('\0') || line.size() + (line.startsWith('.') ? 1 : 0) > SmtpLineLimit)
            return false;
    }
    return true;
}

} // namespace

// Gathers lines into chunks for the sink and applies the DATA transparency rule. Without a
// sink it only counts the bytes it would give.
class MimeMessage::Writer {
public:
    Writer(const MailSink *sink, Form form)
        : m_sink(sink)
        , m_form(form)
    {
    }

    bool counting() const { return m_sink == nullptr; }
    qint64 count() const { return m_count; }

    void line(QByteArrayView text)
    {
        const bool stuffed = m_form == Form::SmtpData && text.startsWith('.');
        m_count += text.size() + 2 + (stuffed ? 1 : 0);
        if (counting())
            return;
        if (stuffed)
            m_buffer.append('.');
        m_buffer.append(text);
        m_buffer.append("\r\n");
        if (m_buffer.size() >= FlushSize)
            flush();
    }
    // Lines that are only counted: their bytes, line ends included, none starting with ".".
    void countOnly(qint64 bytes) { m_count += bytes; }
    // A header field as foldHeader made it; its lines start with a name or a blank.
    void header(QByteArrayView name, const QByteArrayList &tokens) { line(foldHeader(name, tokens)); }

    void flush()
    {
        if (m_buffer.isEmpty())
            return;
        const QByteArray chunk = std::exchange(m_buffer, {});
        (*m_sink)(chunk);
    }

private:
    const MailSink *m_sink;
    Form m_form;
    QByteArray m_buffer;
    qint64 m_count = 0;
};

MimeMessage::MimeMessage(const MailContent &content, const QDateTime &date)
    : m_content(content)
    , m_date(date)
{
    // The sender is the account's, set up in the settings; the recipients are the message's own.
    if (m_content.to.isEmpty())
        throw ChannelError(QStringLiteral("The message has no recipient"), ChannelError::Kind::Permanent);
    if (!m_content.from.address.isEmpty())
        checkAddress(m_content.from.address, ChannelError::Kind::AccountUnusable);
    for (const MailAddress &recipient : m_content.to) {
        if (recipient.address.isEmpty())
            badAddress(recipient.address, QStringLiteral("it is empty"), ChannelError::Kind::Permanent);
        checkAddress(recipient.address, ChannelError::Kind::Permanent);
        m_envelope.rcptTo.append(recipient.address);
    }
    m_envelope.mailFrom = m_content.from.address;
    m_messageId = newMessageId(withAceDomain(m_content.from.address));
    // "=_" never occurs in quoted-printable or base64 text, so no part can hold a boundary.
    m_alternativeBoundary = "=_alt_" + randomHex(3);
    m_relatedBoundary = "=_rel_" + randomHex(3);
}

QByteArray MimeMessage::newMessageId(const QString &senderAddress)
{
    return '<' + randomHex(4) + '@' + messageIdHost(senderAddress) + '>';
}

QStringList MimeMessage::splitAttachmentField(const QString &field)
{
    if (field.isEmpty())
        return {};
    QStringList pieces = field.split(QLatin1Char(';'));
    if (pieces.last().isEmpty())
        pieces.removeLast();
    return pieces;
}

namespace {
MimeMessage::Attachment openAttachment(const QString &path, const QStringList &closedFolders)
{
    // What the message names wrongly (no file name, no such file, no regular file) fails for
    // good; a file that is there but cannot be read now (its rights, an I/O error) may be
    // readable once its owner or an admin has seen to it.
    using Kind = ChannelError::Kind;
    if (path.isEmpty())
        throw ChannelError(QStringLiteral("Cannot attach a file: the attachment list holds an empty file name"),
                           Kind::Permanent);
    const auto failed = [&path](const QString &why, Kind kind) {
        return ChannelError(QStringLiteral("Cannot open attachment file \"%1\": %2").arg(printable(path), why), kind);
    };
    // Without blocking: opening a FIFO that nobody writes to would otherwise wait for ever.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        const bool absent = error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP;
        throw failed(QString::fromLocal8Bit(std::strerror(error)), absent ? Kind::Permanent : Kind::Temporary);
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = errno;
        ::close(fd);
        if (S_ISDIR(info.st_mode))
            throw failed(QStringLiteral("it is a folder"), Kind::Permanent);
        if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
            throw failed(QStringLiteral("it is a device, FIFO or socket, not a file"), Kind::Permanent);
        throw failed(QString::fromLocal8Bit(std::strerror(error)), Kind::Temporary);
    }
    // Where the file opened really lies, whatever links led there since the call was checked.
    if (!closedFolders.isEmpty()) {
        char target[PATH_MAX + 1];
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t length = ::readlink(link.constData(), target, PATH_MAX);
        const QString real = length > 0 ? QFile::decodeName(QByteArray(target, length)) : QString();
        for (const QString &closed : closedFolders) {
            if (real.isEmpty() || real == closed || real.startsWith(closed + QLatin1Char('/'))) {
                ::close(fd);
                throw failed(real.isEmpty()
                                 ? QStringLiteral("where it lies cannot be told")
                                 : QStringLiteral("it lies in %1, from which no file is attached").arg(closed),
                             Kind::Permanent);
            }
        }
    }
    // A regular file never blocks; reading goes back to the ordinary mode.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto file = std::make_shared<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw failed(file->errorString(), Kind::Temporary);
    }
    return {path, std::move(file), static_cast<qint64>(info.st_size)};
}
} // namespace

void MimeMessage::openAttachments()
{
    openOnce();
}

void MimeMessage::openOnce() const
{
    if (m_opened)
        return;
    std::vector<Attachment> opened;
    for (const QString &path : m_content.attachments)
        opened.push_back(openAttachment(path, m_content.closedFolders));
    m_attachments = std::move(opened);
    m_opened = true;
}

qint64 MimeMessage::size(Form form) const
{
    openOnce();
    Writer out(nullptr, form);
    writeParts(out);
    return out.count();
}

bool MimeMessage::hasEightBitBody() const
{
    if (!m_content.attachments.isEmpty() || !m_eightBitAllowed)
        return false;
    const QByteArray html = m_content.html.toUtf8();
    const bool ascii =
        std::all_of(html.begin(), html.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return !ascii && fitsEightBit(textLines(html));
}

void MimeMessage::adaptTo(bool eightBitMime, bool smtpUtf8)
{
    setEightBitAllowed(eightBitMime);
    // Declared only where an address needs it, as a message handed over whole does.
    const auto utf8 = [](const QString &address) { return !isAscii(address); };
    m_utf8Addresses = smtpUtf8 && (utf8(m_envelope.mailFrom) || utf8(m_content.from.address) ||
                                   std::any_of(m_envelope.rcptTo.begin(), m_envelope.rcptTo.end(), utf8));
}

QByteArray MimeMessage::mailParameters() const
{
    QByteArray parameters;
    if (hasEightBitBody())
        parameters += " BODY=8BITMIME";
    if (m_utf8Addresses)
        parameters += " SMTPUTF8";
    return parameters;
}

QByteArrayList MimeMessage::mailboxInHeader(const MailAddress &mailbox, QByteArrayView separator) const
{
    if (m_utf8Addresses)
        return mailboxTokens(mailbox, separator);
    const QString ascii = asciiAddress(mailbox.address);
    if (ascii.isEmpty() && !mailbox.address.isEmpty())
        return undeliverableMailboxTokens(mailbox, separator);
    return mailboxTokens({mailbox.name, ascii}, separator);
}

void MimeMessage::writeTo(const MailSink &sink, Form form) const
{
    openOnce();
    Writer out(&sink, form);
    writeParts(out);
}

void MimeMessage::writeParts(Writer &out) const
{
    writeHeaders(out);
    if (m_content.attachments.isEmpty()) {
        writeHtml(out, m_eightBitAllowed);
        out.flush();
        return;
    }

    out.header("Content-Type", {"multipart/alternative;", "boundary=\"" + m_alternativeBoundary + '"'});
    out.line({});
    out.line(QByteArray("--" + m_alternativeBoundary));
    out.header("Content-Type", {"text/plain;", "charset=us-ascii"});
    out.header("Content-Transfer-Encoding", {"quoted-printable"});
    out.header("Content-Disposition", {"inline"});
    out.line({});
    out.line("An HTML viewer is required to see this message");
    out.line(QByteArray("--" + m_alternativeBoundary));
    out.header("Content-Type", {"multipart/related;", "type=\"text/html\";", "boundary=\"" + m_relatedBoundary + '"'});
    out.line({});
    out.line(QByteArray("--" + m_relatedBoundary));
    writeHtml(out, false);
    for (Attachment &attachment : m_attachments) {
        out.line(QByteArray("--" + m_relatedBoundary));
        writeAttachment(out, attachment);
    }
    out.line(QByteArray("--" + m_relatedBoundary + "--"));
    out.line(QByteArray("--" + m_alternativeBoundary + "--"));
    out.flush();
}

void MimeMessage::writeHeaders(Writer &out) const
{
    if (!m_content.trace.isEmpty())
        out.line(m_content.trace);
    out.header("From", mailboxInHeader(m_content.from));
    // Reply-To holds the bare address; one that only an empty group could show is left out.
    const QString &from = m_content.from.address;
    if (!from.isEmpty() && (m_utf8Addresses || !asciiAddress(from).isEmpty()))
        out.header("Reply-To", mailboxInHeader({QString(), from}));
    if (!m_content.to.isEmpty()) {
        QByteArrayList tokens;
        for (qsizetype i = 0; i < m_content.to.size(); ++i)
            tokens += mailboxInHeader(m_content.to[i], i + 1 < m_content.to.size() ? "," : "");
        out.header("To", tokens);
    }
    out.header("Subject", unstructuredTokens(m_content.subject));
    out.header("Date", {dateTime(m_date)});
    out.header("MIME-Version", {"1.0"});
    out.header("Message-ID", {m_messageId});
}

// The single part of a plain message (allowEightBit as the server allows) or the HTML part of
// the related one (always quoted-printable, inline).
void MimeMessage::writeHtml(Writer &out, bool allowEightBit) const
{
    const QByteArray html = m_content.html.toUtf8();
    const QList<QByteArrayView> lines = textLines(html);
    const bool eightBit = allowEightBit && fitsEightBit(lines);
    out.header("Content-Type", {"text/html;", "charset=UTF-8"});
    out.header("Content-Transfer-Encoding", {eightBit ? "8bit" : "quoted-printable"});
    if (!m_content.attachments.isEmpty())
        out.header("Content-Disposition", {"inline"});
    out.line({});
    if (eightBit) {
        for (QByteArrayView line : lines)
            out.line(line);
    } else {
        for (const QByteArray &line : quotedPrintableLines(html))
            out.line(line);
    }
}

void MimeMessage::writeAttachment(Writer &out, Attachment &attachment) const
{
    const QString &path = attachment.path;
    QFile &file = *attachment.file;
    file.seek(0); // a message may be written more than once

    const QString fileName = QFileInfo(path).fileName();
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    const QByteArray typeName = type.isValid() ? type.name().toLatin1() : QByteArray("application/octet-stream");
    const bool image = typeName.startsWith("image/");
    out.header("Content-Type", QByteArrayList{typeName + ';'} + parameterTokens("name", fileName));
    out.header("Content-Transfer-Encoding", {"base64"});
    out.header("Content-Disposition",
               QByteArrayList{image ? "inline;" : "attachment;"} + parameterTokens("filename", fileName));
    out.header("Content-ID", {contentId(fileName)});
    out.line({});
    if (out.counting()) {
        // The lines below: 76 characters for every 57 bytes, the rest in one shorter line.
        const qint64 rest = attachment.size % Base64LineBytes;
        out.countOnly(attachment.size / Base64LineBytes * 78 + (rest > 0 ? (rest + 2) / 3 * 4 + 2 : 0));
        return;
    }

    QByteArray pending;
    QByteArray buffer(ReadChunk, Qt::Uninitialized);
    qint64 left = attachment.size; // a file that grows meanwhile is sent as it was when opened
    while (left > 0) {
        const qint64 got = file.read(buffer.data(), std::min<qint64>(buffer.size(), left));
        if (got < 0) {
            throw ChannelError(
                QStringLiteral("Cannot read attachment file \"%1\": %2").arg(printable(path), file.errorString()));
        }
        if (got == 0)
            break;
        left -= got;
        pending.append(buffer.constData(), got);
        const qsizetype whole = pending.size() / Base64LineBytes * Base64LineBytes;
        const QByteArray encoded = QByteArrayView(pending).first(whole).toByteArray().toBase64();
        for (qsizetype at = 0; at < encoded.size(); at += 76)
            out.line(QByteArrayView(encoded).sliced(at, 76));
        pending.remove(0, whole);
    }
    if (!pending.isEmpty())
        out.line(pending.toBase64());
}

} // namespace parcelwick::mime
