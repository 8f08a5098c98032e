/*
 * The constructor does nearly all the work here: it settles the envelope, normalises the line
 * ends, parses the header, and builds in m_data the exact bytes to send, along with the 8-bit flag
 * and the dot count. The other methods only read that result. adaptTo() turns the server's offers
 * into two flags, mailParameters() spells those out, and writeData() streams m_data with leading
 * dots doubled. So adaptTo() has to run before mailParameters().
 */
#include "mime/RawMessage.h"

#include "channels/ChannelError.h"
#include "mime/MimeEncoding.h"
#include "mime/MimeMessage.h"
#include "protocol/EnvelopeAddress.h"
#include "protocol/MailHeader.h"

#include <algorithm>

using namespace parcelwick::channels;
using namespace parcelwick::protocol;

namespace parcelwick::mime {

using namespace Qt::StringLiterals;

namespace {
constexpr qsizetype FlushSize = 64 * 1024;

// Every line end as CRLF: CRLF stays, a lone LF or CR becomes one; the text ends with one.
QByteArray withCrlf(QByteArrayView text)
{
    QByteArray out;
    // Room for one extra byte per 32, plus the final CRLF; text with more lone line ends only
    // makes the buffer grow.
    out.reserve(text.size() + text.size() / 32 + 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            // The LF of a CRLF pair is skipped, or it would count as a second line end. "a\r\r\nb"
            // therefore gives "a", two CRLFs, "b" and the final CRLF.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    // Empty text also comes out as a single CRLF.
    if (!out.endsWith("\r\n"))
        out += "\r\n";
    return out;
}

MailHeader::Header readHeader(const QByteArray &message)
{
    return MailHeader::readHeader(std::string_view(message.constData(), std::size_t(message.size())));
}

bool hasField(const MailHeader::Header &header, std::string_view name)
{
    return std::any_of(header.fields.begin(), header.fields.end(),
                       [&](const MailHeader::Field &f) { return MailHeader::sameName(f.name, name); });
}

QString checkedEnvelopeAddress(const QString &address)
{
    // Rows queued before the call checked the same rule, or written by hand, meet it here.
    if (envelopeAddressFault(address.toUtf8().toStdString()) != EnvelopeAddressFault::None)
        throw ChannelError(u"The envelope address \"%1\" cannot be sent: it holds a control character, or a blank, "
                           "\"<\" or \">\" outside a quoted local part"_s.arg(printable(address)),
                           ChannelError::Kind::Permanent);
    return address;
}

bool isAscii(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}
} // namespace

RawMessage::RawMessage(QByteArray message, MailEnvelope envelope, const MailAddress &from, const QDateTime &date,
                       const SenderRewrite &rewrite, const QByteArray &trace)
    : m_envelope(std::move(envelope))
{
    if (m_envelope.rcptTo.isEmpty())
        throw ChannelError(u"The message has no recipient"_s, ChannelError::Kind::Permanent);
    m_envelope.mailFrom = envelopeSender(m_envelope.mailFrom, from.address, rewrite);
    // An empty sender bypasses the check because it stands for "MAIL FROM:<>". Recipients get no
    // such exception.
    m_envelope.mailFrom = m_envelope.mailFrom.isEmpty() ? QString() : checkedEnvelopeAddress(m_envelope.mailFrom);
    for (QString &recipient : m_envelope.rcptTo)
        recipient = checkedEnvelopeAddress(recipient);

    // Normalising comes before parsing because header.bodyStart is used below as an offset into
    // normal, not into the caller's bytes.
    const QByteArray normal = withCrlf(message);
    message = {};
    const MailHeader::Header header = readHeader(normal);
    QByteArray added;
    if (!trace.isEmpty())
        added += trace + "\r\n";
    if (!hasField(header, "Date"))
        added += "Date: " + MimeEncoding::dateTime(date) + "\r\n";
    if (!hasField(header, "Message-ID"))
        added += "Message-ID: " + MimeMessage::newMessageId(from.address) + "\r\n";
    if (!hasField(header, "From") && !from.address.isEmpty())
        added += MimeEncoding::foldHeader("From", MimeEncoding::mailboxTokens(from)) + "\r\n";
    m_data.reserve(normal.size() + added.size() + 2);
    m_data += added;
    // Every field parcelwick-sendmail -t reads as a hidden recipient, in whatever form, and
    // Resent-Bcc.
    bool fromSeen = false;
    // Fields keep their order. Only the first From: is offered for rewriting; fromSeen is set even
    // when rewrittenFrom() declines, so a later From: is copied unchanged.
    for (const MailHeader::Field &field : header.fields) {
        if (MailHeader::isHidden(MailHeader::addressField(field.name)))
            continue;
        if (!fromSeen && MailHeader::sameName(field.name, "From")) {
            fromSeen = true;
            if (const std::optional<QByteArray> line =
                    rewrittenFrom(QByteArray::fromStdString(field.unfoldedValue()), from, rewrite.from)) {
                m_data += *line + "\r\n";
                continue;
            }
        }
        m_data.append(field.text.data(), qsizetype(field.text.size()));
    }
    // The blank line between header and body, unless the message had no header at all.
    if (header.bodyStart > 0 || !added.isEmpty())
        m_data += "\r\n";
    m_data += QByteArrayView(normal).sliced(header.bodyStart);
    // Tested on the finished data, so bytes in a dropped Bcc: do not count, while those in added
    // or rewritten fields do.
    m_eightBit =
        std::any_of(m_data.begin(), m_data.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    // A dot on the very first line has no CRLF before it and is counted apart: ".a\r\n.b\r\n"
    // gives 1 + 1 = 2. The sum must match what writeData() inserts, since transferSize() relies on
    // it.
    m_stuffedDots = (m_data.startsWith('.') ? 1 : 0) + m_data.count("\r\n.");
}

QByteArray RawMessage::headerValue(const QByteArray &message, std::string_view name)
{
    for (const MailHeader::Field &field : readHeader(message).fields) {
        if (MailHeader::sameName(field.name, name))
            return QByteArray::fromStdString(field.unfoldedValue()).trimmed();
    }
    return {};
}

void RawMessage::adaptTo(bool eightBitMime, bool smtpUtf8)
{
    // Both flags are set afresh on each call. The addresses are examined here rather than in the
    // constructor because replaceMailFrom() may have changed the sender; a change made after this
    // call is not reflected until the next one.
    m_declareEightBit = m_eightBit && eightBitMime;
    const bool utf8Address =
        !isAscii(m_envelope.mailFrom) ||
        std::any_of(m_envelope.rcptTo.begin(), m_envelope.rcptTo.end(), [](const QString &a) { return !isAscii(a); });
    m_declareUtf8 = utf8Address && smtpUtf8;
}

QByteArray RawMessage::mailParameters() const
{
    QByteArray parameters;
    if (m_declareEightBit)
        parameters += " BODY=8BITMIME";
    if (m_declareUtf8)
        parameters += " SMTPUTF8";
    return parameters;
}

void RawMessage::writeData(const MailSink &sink) const
{
    QByteArray chunk;
    qsizetype at = 0;
    while (at < m_data.size()) {
        const qsizetype end = m_data.indexOf("\r\n", at);
        const qsizetype next = end < 0 ? m_data.size() : end + 2;
        // at is always the start of a line here, so dots further along are left alone.
        if (m_data[at] == '.')
            chunk += '.';
        chunk += QByteArrayView(m_data.constData() + at, next - at);
        at = next;
        // Checked only after a whole line, so a chunk can exceed FlushSize by the length of its
        // last line, and a doubled dot is never parted from its line.
        if (chunk.size() >= FlushSize)
            sink(std::exchange(chunk, {}));
    }
    if (!chunk.isEmpty())
        sink(chunk);
}

} // namespace parcelwick::mime
