#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace parcelwick::mime {

// The addresses of the SMTP transaction: MAIL FROM (empty for "MAIL FROM:<>") and one RCPT TO
// per recipient, in order.
struct MailEnvelope {
    QString mailFrom;
    QStringList rcptTo;
};

// Receives the message piece by piece; may throw (a broken connection) to stop the writing.
using MailSink = std::function<void(const QByteArray &chunk)>;

// What one SMTP transaction carries: a message this program writes (MimeMessage), or one a
// program handed over whole (RawMessage).
class SmtpPayload {
public:
    virtual ~SmtpPayload() = default;

    virtual const MailEnvelope &envelope() const = 0;
    // MAIL FROM becomes address (an account's own, when a relay takes mail from it alone).
    virtual void replaceMailFrom(const QString &address) = 0;
    // Everything that can fail before a connection is made (opening files); throws ChannelError.
    virtual void prepare() = 0;
    // Told what the server offers once it has greeted.
    virtual void adaptTo(bool eightBitMime, bool smtpUtf8) = 0;
    // The parameters after "MAIL FROM:<...>" (" BODY=8BITMIME", " SMTPUTF8"), after adaptTo().
    virtual QByteArray mailParameters() const { return {}; }
    // How many bytes writeData() gives, after adaptTo(): line ends and doubled dots counted. MAIL
    // FROM declares it with SIZE=, and the time limit of the transfer is reckoned from it.
    virtual qint64 transferSize() const = 0;
    // The DATA phase: CRLF line ends, lines starting with "." doubled, ending in CRLF; the
    // terminating "." is the caller's. Exceptions of the sink pass through.
    virtual void writeData(const MailSink &sink) const = 0;
};

} // namespace parcelwick::mime
