/*
 * Builds a failure notice as one byte string, ready to hand over as a message. deliveryReport()
 * first prepares the text for people and the machine-readable status block, then joins them, with
 * the quoted header of the failed message, between lines of one shared boundary. Free text from
 * servers and addresses passes through asciiLine() before it enters a status field, while the
 * readable text keeps its UTF-8. statusCode() and smtpReply() each search the same reason text, so
 * a recipient's Status and Diagnostic-Code come from one source.
 */
#include "mime/DeliveryReport.h"

#include "mime/LocalAddress.h"
#include "mime/MimeEncoding.h"
#include "protocol/MailHeader.h"

#include <QRandomGenerator>
#include <QRegularExpression>

using namespace parcelwick::protocol;

namespace parcelwick::mime {

using namespace Qt::StringLiterals;

namespace {
// Text fit for a field of the delivery-status part: one line of printable ASCII.
QByteArray asciiLine(const QString &text)
{
    // simplified() has already turned line breaks into blanks, so a value cannot start a field of
    // its own. The loop runs over UTF-16 units: "Zoë" gives "Zo?", and a character outside the
    // basic plane gives two question marks.
    QByteArray out;
    for (const QChar c : text.simplified())
        out += (c.unicode() >= 0x20 && c.unicode() < 0x7f) ? char(c.unicode()) : '?';
    return out;
}

// The SMTP reply within reason ("550 5.1.1 no such user"), from its code on; empty when it holds
// none.
QString smtpReply(const QString &reason)
{
    // The reason is simplified before matching because ".*" stops at a line break, which would cut
    // a reply of several lines. "host said: 550 5.1.1 no such user" yields the text from "550" on.
    static const QRegularExpression code(u"\\b[45][0-9][0-9][ -].*"_s);
    const QRegularExpressionMatch match = code.match(reason.simplified());
    return match.hasMatch() ? match.captured(0) : QString();
}

// The enhanced status code of reason ("5.1.1"), or one for the kind of failure.
QByteArray statusCode(const QString &reason, bool expired)
{
    static const QRegularExpression enhanced(u"\\b([45])\\.[0-9]{1,3}\\.[0-9]{1,3}\\b"_s);
    // Expiry is tested first, so it wins over a code in the reason: an expired message whose last
    // answer was "451 4.3.0 busy" is reported as 4.4.7.
    if (expired)
        return "4.4.7";
    const QRegularExpressionMatch match = enhanced.match(reason);
    return match.hasMatch() ? match.captured(0).toLatin1() : QByteArray("5.0.0");
}

// The header section of message, without the fields that name hidden recipients.
QByteArray quotedHeader(const QByteArray &message)
{
    const MailHeader::Header header =
        MailHeader::readHeader(std::string_view(message.constData(), std::size_t(message.size())));
    // Field text is gathered first and its line ends evened out afterwards. CRLF shrinks to LF
    // before lone CRs are turned; otherwise one CRLF would become two breaks, and the blank line
    // would end the header early.
    QByteArray out;
    for (const MailHeader::Field &field : header.fields) {
        if (!MailHeader::isHidden(MailHeader::addressField(field.name)))
            out.append(field.text.data(), qsizetype(field.text.size()));
    }
    // Line ends as the notice has them.
    out.replace("\r\n", "\n").replace('\r', '\n').replace("\n", "\r\n");
    if (!out.isEmpty() && !out.endsWith("\r\n"))
        out += "\r\n";
    return out;
}
} // namespace

QByteArray deliveryReport(const UndeliveredMessage &undelivered)
{
    const QString host = localHostName();
    // The parts go in without base64 or quoted-printable, so keeping the boundary apart from their
    // content rests on the random 64-bit number in it.
    const QByteArray boundary = "=_report_" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + "_" +
                                QByteArray::number(undelivered.id);

    // Chained arg() calls fill the lowest marker left. The summary is free text and goes in last,
    // so a "%1" inside it is not taken for a marker.
    QString text = u"This is Parcelwick on %1. Your message (ID %2) could not be delivered to %3 of its "
                   u"recipients: %4.\n\n"_s.arg(host)
                       .arg(undelivered.id)
                       .arg(undelivered.recipients.size())
                       .arg(undelivered.summary.simplified());
    // One arg() call with both values fills them in a single pass, so a "%2" within an address
    // stays as it is.
    for (const UndeliveredRecipient &recipient : undelivered.recipients)
        text += u"  %1: %2\n"_s.arg(recipient.address, recipient.reason.simplified());
    text += u"\nIts header follows. No further notice is sent about this message.\n"_s;
    QByteArray human = text.toUtf8();
    human.replace("\n", "\r\n");

    QByteArray status = "Reporting-MTA: dns; " + asciiLine(host) + "\r\n";
    if (undelivered.queuedAt.isValid())
        status += "Arrival-Date: " + MimeEncoding::dateTime(undelivered.queuedAt) + "\r\n";
    for (const UndeliveredRecipient &recipient : undelivered.recipients) {
        // The leading CRLF makes the blank line that separates this recipient's block from the one
        // before, or from the fields about the whole message.
        status += "\r\nFinal-Recipient: rfc822; " + asciiLine(recipient.address) + "\r\n";
        status += "Action: failed\r\n";
        status += "Status: " + statusCode(recipient.reason, undelivered.expired) + "\r\n";
        if (const QString reply = smtpReply(recipient.reason); !reply.isEmpty())
            status += "Diagnostic-Code: smtp; " + asciiLine(reply) + "\r\n";
    }

    // A bare sender such as "root" would be no complete address in the To field, so it gains the
    // host's first label.
    const QString to = qualifiedLocalAddress(undelivered.sender);
    QByteArray out;
    out += MimeEncoding::foldHeader("Subject", {"Undelivered", "Mail", "Returned", "to", "Sender"}) + "\r\n";
    out += MimeEncoding::foldHeader("To", MimeEncoding::mailboxTokens(MailAddress{{}, to})) + "\r\n";
    // Marks the notice as machine-made, which tells automatic responders not to answer it.
    out += "Auto-Submitted: auto-replied\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: multipart/report; report-type=delivery-status;\r\n boundary=\"" + boundary + "\"\r\n";
    // Text before the first boundary is the preamble, which readers that know MIME skip.
    out += "\r\nThis is a delivery status notification in MIME format.\r\n";
    out += "\r\n--" + boundary + "\r\n";
    // Host name, addresses, summary and reasons can bring in non-ASCII bytes; a single one
    // switches the part to 8bit.
    const bool ascii = std::all_of(human.begin(), human.end(), [](char c) { return uchar(c) < 0x80; });
    out += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: ";
    out += ascii ? "7bit" : "8bit";
    out += "\r\n\r\n" + human;
    // The CRLF in front of a boundary belongs to the boundary, not to the part, so the part above
    // keeps its own last line end.
    out += "\r\n--" + boundary + "\r\nContent-Type: message/delivery-status\r\n\r\n" + status;
    out += "\r\n--" + boundary + "\r\nContent-Type: text/rfc822-headers\r\n\r\n" + quotedHeader(undelivered.message);
    out += "\r\n--" + boundary + "--\r\n";
    return out;
}

} // namespace parcelwick::mime
