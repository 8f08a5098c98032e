#pragma once

#include "mime/MailAddress.h"
#include "mime/SmtpPayload.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QFile;

namespace parcelwick::mime {

// What the queue row and the settings say about one e-mail. All of it is untrusted text.
struct MailContent {
    MailAddress from; // SenderName and SenderEmail; either may be empty
    QList<MailAddress> to;
    QString subject;
    QString html;
    QStringList attachments; // full paths, as MimeMessage::splitAttachmentField gives them
    QByteArray trace;        // a Received: field put first (receivedField()); empty: none
    // Resolved folders none of the attachments may lie in (see openAttachments()).
    QStringList closedFolders;
};

// The MIME form of one e-mail: a single text/html part, or with attachments multipart/alternative
// of a text/plain note and a multipart/related of the HTML and one part per file. Attachment files
// are opened by openAttachments() (or when the message is first written) and read in chunks.
class MimeMessage final : public SmtpPayload {
public:
    // Throws ChannelError when there is no recipient, or an address can never be sent: it holds
    // a control character (CR, LF, NUL...), a blank outside quotes, "<" or ">", or a domain that
    // is not a valid host name, is over 320 characters, or a recipient's is empty. Permanent for
    // the recipients (the message's fault), AccountUnusable for the sender (the settings').
    // Addresses outside ASCII are kept as they are: how they go depends on the server
    // (adaptTo()). `date` is what the Date header says.
    explicit MimeMessage(const MailContent &content, const QDateTime &date = QDateTime::currentDateTime());

    // The attachments field cut at every ";" without trimming: an empty piece between separators
    // stays (it names no file and fails the writing), an empty piece after the last one is dropped.
    [[nodiscard]] static QStringList splitAttachmentField(const QString &field);

    // A new Message-ID value with its angle brackets: random, at the sender's domain (or this
    // machine's name).
    [[nodiscard]] static QByteArray newMessageId(const QString &senderAddress);

    enum class Form {
        SmtpData, // lines starting with "." get a second one, for the DATA phase
        Plain     // as a file (.eml) holds it
    };

    const MailEnvelope &envelope() const override { return m_envelope; }
    void replaceMailFrom(const QString &address) override { m_envelope.mailFrom = address; }
    // With the angle brackets, as in the Message-ID header.
    const QByteArray &messageId() const { return m_messageId; }

    // Opens every attachment without ever blocking (a FIFO without a writer does not stall it);
    // each must be a regular file, and no more than its size at this moment is sent. Throws
    // ChannelError naming the file: Permanent for an empty name, a file that does not exist, or a
    // folder, device, FIFO or socket; Temporary for one that exists but cannot be opened now
    // (its permissions, an I/O error), which its owner may put right. A file that, as opened,
    // lies in one of the closed folders fails for good too: the path was swapped for a link
    // after the call checked it.
    void openAttachments();
    // How many bytes writeTo() gives in form, as the message stands (attachments at the size
    // they had when opened); counted without reading the files.
    [[nodiscard]] qint64 size(Form form) const;

    // Servers without 8BITMIME get the HTML of a single-part message as quoted-printable as well.
    void setEightBitAllowed(bool allowed) { m_eightBitAllowed = allowed; }
    // True when the body as written holds bytes outside ASCII: its single HTML part goes as 8bit
    // text that is not ASCII. (The header holds such bytes only with SMTPUTF8, see adaptTo().)
    [[nodiscard]] bool hasEightBitBody() const;

    // As an SMTP payload: the attachments are opened first, the form follows what the server
    // offers, and the data is written dot-stuffed. An 8-bit body is declared with BODY=8BITMIME.
    // When an address is not ASCII and the server offers SMTPUTF8, the transaction declares
    // SMTPUTF8 and the header holds the addresses as they are, in UTF-8 (RFC 6532). Otherwise
    // the header is ASCII: a domain in its ACE (xn--) form, and a mailbox whose part before "@"
    // is not ASCII as an empty group that names it (RFC 6857), since no ASCII form of it exists;
    // the session refuses such a recipient without a RCPT TO (SmtpSession.h).
    void prepare() override { openAttachments(); }
    void adaptTo(bool eightBitMime, bool smtpUtf8) override;
    QByteArray mailParameters() const override;
    qint64 transferSize() const override { return size(Form::SmtpData); }
    void writeData(const MailSink &sink) const override { writeTo(sink, Form::SmtpData); }

    // Writes the whole message with CRLF line ends, ending in CRLF; the terminating "." of DATA
    // is the caller's. Throws ChannelError naming the file when an attachment cannot be opened or
    // read (the sink has then had part of the message); exceptions of the sink pass through.
    void writeTo(const MailSink &sink, Form form = Form::SmtpData) const;

    // One attachment as opened: the file and the bytes of it that are sent.
    struct Attachment {
        QString path;
        std::shared_ptr<QFile> file;
        qint64 size = 0;
    };

private:
    class Writer;
    void writeParts(Writer &out) const;
    void writeHeaders(Writer &out) const;
    // A mailbox as this message's header writes it (see adaptTo()).
    QByteArrayList mailboxInHeader(const MailAddress &mailbox, QByteArrayView separator = {}) const;
    void writeHtml(Writer &out, bool allowEightBit) const;
    void writeAttachment(Writer &out, Attachment &attachment) const;
    // Opens the attachments unless that was done: writeTo() is const to its callers.
    void openOnce() const;

    MailContent m_content;
    MailEnvelope m_envelope;
    QDateTime m_date;
    QByteArray m_messageId;
    QByteArray m_alternativeBoundary;
    QByteArray m_relatedBoundary;
    bool m_eightBitAllowed = true;
    bool m_utf8Addresses = false; // SMTPUTF8 is declared; the header holds addresses in UTF-8
    mutable std::vector<Attachment> m_attachments;
    mutable bool m_opened = false;
};

} // namespace parcelwick::mime
