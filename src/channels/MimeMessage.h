#pragma once

#include "channels/MailAddress.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QStringList>

#include <functional>

// What the queue row and the settings say about one e-mail. All of it is untrusted text.
struct MailContent {
    MailAddress from; // SenderName and SenderEmail; either may be empty
    QList<MailAddress> to;
    QString subject;
    QString html;
    QStringList attachments; // full paths, as MimeMessage::splitAttachmentField gives them
};

// The addresses of the SMTP transaction: MAIL FROM (empty for "MAIL FROM:<>") and one RCPT TO
// per recipient, in order.
struct MailEnvelope {
    QString mailFrom;
    QStringList rcptTo;
};

// Receives the message piece by piece; may throw (a broken connection) to stop the writing.
using MailSink = std::function<void(const QByteArray &chunk)>;

// The MIME form of one e-mail: a single text/html part, or with attachments multipart/alternative
// of a text/plain note and a multipart/related of the HTML and one part per file. Attachment files
// are opened only while the message is written, and read in chunks.
class MimeMessage {
public:
    // Throws ChannelError when an address cannot be sent: it holds a control character (CR, LF,
    // NUL...), a blank outside quotes, "<" or ">", a non-ASCII local part or an unusable domain,
    // is over 320 characters, or a recipient's is empty. A non-ASCII domain is sent as its ACE
    // (xn--) form. `date` is what the Date header says.
    explicit MimeMessage(const MailContent &content, const QDateTime &date = QDateTime::currentDateTime());

    // The attachments field cut at every ";" without trimming: an empty piece between separators
    // stays (it names no file and fails the writing), an empty piece after the last one is dropped.
    [[nodiscard]] static QStringList splitAttachmentField(const QString &field);

    const MailEnvelope &envelope() const { return m_envelope; }
    // With the angle brackets, as in the Message-ID header.
    const QByteArray &messageId() const { return m_messageId; }

    // Servers without 8BITMIME get the HTML of a single-part message as quoted-printable as well.
    void setEightBitAllowed(bool allowed) { m_eightBitAllowed = allowed; }

    enum class Form {
        SmtpData, // lines starting with "." get a second one, for the DATA phase
        Plain     // as a file (.eml) holds it
    };
    // Writes the whole message with CRLF line ends, ending in CRLF; the terminating "." of DATA
    // is the caller's. Throws ChannelError naming the file when an attachment cannot be opened or
    // read (the sink has then had part of the message); exceptions of the sink pass through.
    void writeTo(const MailSink &sink, Form form = Form::SmtpData) const;

private:
    class Writer;
    void writeHeaders(Writer &out) const;
    void writeHtml(Writer &out, bool allowEightBit) const;
    void writeAttachment(Writer &out, const QString &path) const;

    MailContent m_content;
    MailEnvelope m_envelope;
    QDateTime m_date;
    QByteArray m_messageId;
    QByteArray m_alternativeBoundary;
    QByteArray m_relatedBoundary;
    bool m_eightBitAllowed = true;
};
