#pragma once

#include "mime/MailAddress.h"
#include "mime/SenderRewrite.h"
#include "mime/SmtpPayload.h"

#include <QByteArray>
#include <QDateTime>

#include <string_view>

namespace parcelwick::mime {

// A complete message a program handed over (the sendmail door), sent as given: only what SMTP
// and the Internet message format require is changed. Line ends become CRLF (a lone LF or CR
// included) and a missing final one is added; every Bcc: and Resent-Bcc: header field (any
// case, also in the obsolete "Bcc :" form, with its continuation lines) is removed; Date:,
// Message-ID: and From: are added at the top of the header when the message has none (From: is
// `from`, the configured sender). The header is read as parcelwick-sendmail reads it
// (MailHeader). The body is left byte for byte. 8BITMIME is declared when the message holds
// 8-bit bytes and the server offers it (without it the message still goes, as other relays send
// it); SMTPUTF8 when an envelope address is not ASCII and the server offers it. The envelope
// sender "<>" is the null sender; the sender and the From: field become the account's as rewrite
// asks (SenderRewrite), nothing by default. A trace field (receivedField()) goes first when given.
class RawMessage final : public SmtpPayload {
public:
    // Throws ChannelError (Permanent) for an envelope that cannot be sent: no recipient, or an
    // address holding a control character, or a blank, "<" or ">" outside a quoted local part
    // (envelopeAddressFault()).
    RawMessage(QByteArray message, MailEnvelope envelope, const MailAddress &from,
               const QDateTime &date = QDateTime::currentDateTime(), const SenderRewrite &rewrite = {},
               const QByteArray &trace = {});

    const MailEnvelope &envelope() const override { return m_envelope; }
    void replaceMailFrom(const QString &address) override { m_envelope.mailFrom = address; }
    void prepare() override {}
    void adaptTo(bool eightBitMime, bool smtpUtf8) override;
    QByteArray mailParameters() const override;
    qint64 transferSize() const override { return m_data.size() + m_stuffedDots; }
    void writeData(const MailSink &sink) const override;

    // The message as it goes out, before dot-stuffing; for tests and the queue grid's subject.
    const QByteArray &data() const { return m_data; }
    // The unfolded value of the first header field called name (case-insensitive), raw bytes;
    // empty when there is none.
    static QByteArray headerValue(const QByteArray &message, std::string_view name);

private:
    QByteArray m_data;
    MailEnvelope m_envelope;
    qint64 m_stuffedDots = 0; // the lines starting with ".", which the DATA phase doubles
    bool m_eightBit = false;
    bool m_declareEightBit = false;
    bool m_declareUtf8 = false;
};

} // namespace parcelwick::mime
