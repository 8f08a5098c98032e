#include "smtp/SmtpSession.h"

#include "channels/ChannelError.h"
#include "mime/SmtpPayload.h"
#include "sasl/Sasl.h"
#include "smtp/SmtpWire.h"

#include <algorithm>

using namespace parcelwick::channels;
using namespace parcelwick::mime;
using namespace parcelwick::sasl;

namespace parcelwick::smtp {

using namespace Qt::StringLiterals;

namespace {
// RFC 4954: an AUTH command line longer than this is sent without its initial response.
constexpr qsizetype MaxAuthLine = 512;

// The line's observer is told that phase begins, when there is one.
void begin(SmtpConnection &line, SmtpPhase phase)
{
    if (SmtpObserver *observer = line.observer())
        observer->phaseBegins(phase);
}

// The next reply, which the line's observer hears of too.
SmtpReply heard(SmtpConnection &line)
{
    SmtpReply reply = line.readReply();
    if (SmtpObserver *observer = line.observer())
        observer->replied(reply);
    return reply;
}

bool permanent(const SmtpReply &reply)
{
    return reply.code >= 500 && reply.code < 600;
}

// The next reply, which must be one of accepted, about the message itself (MAIL, DATA): a 5xx
// refusal will be given again however often it is tried.
SmtpReply expectForMessage(SmtpConnection &line, std::initializer_list<int> accepted)
{
    SmtpReply reply = line.readReply();
    if (std::find(accepted.begin(), accepted.end(), reply.code) == accepted.end())
        throw ChannelError(reply.text(),
                           permanent(reply) ? ChannelError::Kind::Permanent : ChannelError::Kind::Temporary);
    return reply;
}

// EHLO, or HELO when EHLO is refused; returns the capability lines (none after HELO).
QStringList greet(SmtpConnection &line, const QByteArray &name)
{
    begin(line, SmtpPhase::Ehlo);
    line.command("EHLO " + name);
    const SmtpReply reply = heard(line);
    if (reply.code == 250)
        return reply.lines.mid(1);
    // 421: the server is closing the channel, so a HELO could only meet a closed connection and
    // the server's reason would be lost.
    if (reply.code == 421)
        throw ChannelError(reply.text());
    line.command("HELO " + name);
    if (const SmtpReply helo = heard(line); helo.code != 250)
        throw ChannelError(helo.text());
    return {};
}

bool offers(const QStringList &capabilities, QStringView keyword)
{
    return std::any_of(capabilities.begin(), capabilities.end(), [keyword](const QString &c) {
        return c.section(u' ', 0, 0).compare(keyword, Qt::CaseInsensitive) == 0;
    });
}

// Runs one mechanism's exchange. Returns the server's last reply: 235 when it took the login,
// else its refusal.
SmtpReply authenticate(SmtpConnection &line, SaslMechanism &mechanism)
{
    QByteArray command = "AUTH " + mechanism.name();
    if (const auto initial = mechanism.initialResponse()) {
        const QByteArray encoded = initial->isEmpty() ? QByteArray("=") : initial->toBase64();
        if (command.size() + 1 + encoded.size() <= MaxAuthLine)
            command += ' ' + encoded;
        // else the server's empty challenge is answered with the same response by respond()
    }
    line.command(command);
    for (;;) {
        const SmtpReply reply = line.readReply();
        if (reply.code != 334)
            return reply;
        QByteArray answer;
        try {
            const auto challenge = QByteArray::fromBase64Encoding(reply.lines.value(0).toLatin1(),
                                                                  QByteArray::AbortOnBase64DecodingErrors);
            if (!challenge)
                throw ChannelError(u"The server sent a malformed AUTH challenge"_s);
            answer = mechanism.respond(*challenge).toBase64();
        } catch (const ChannelError &) {
            line.command("*"); // cancel the exchange; the server answers with a refusal
            line.readReply();
            throw;
        }
        line.command(answer);
    }
}
} // namespace

std::optional<quint16> smtpPort(int configured)
{
    const auto port = static_cast<quint16>(static_cast<quint32>(configured) & 0xFFFF);
    return port == 0 ? std::nullopt : std::optional<quint16>(port);
}

namespace {
// A transfer slower than this on average is given up: it would hold the queue for ever.
constexpr qint64 MinBytesPerSecond = 32 * 1024;
// The look-up of this machine's full name is local as a rule; one slower than this is not waited for.
constexpr int NameLookupMs = 5000;

[[noreturn]] void refuseInsecureLine(const SmtpAccount &account, const QString &what)
{
    const QString secret = account.bearerToken ? u"OAuth 2.0 token"_s : u"password"_s;
    throw ChannelError(u"%1, so the %2 would go unprotected and nothing was sent. Use SSL=1 with the server's TLS "
                       u"port (465 as a rule) if it has one, or set InsecureLogin=1 in [SMTP] to send the %2 without "
                       u"verified TLS on a network you trust"_s.arg(what, secret),
                       ChannelError::Kind::AccountUnusable);
}

// Makes a plain line TLS where the server offers STARTTLS. An account that sends a secret needs
// it, verified; one without a secret takes what it gets, better than plain text.
void secureTheLine(SmtpConnection &line, const SmtpAccount &account, QStringList &capabilities, const QByteArray &helo)
{
    if (line.isEncrypted())
        return; // implicit TLS, verified when it was opened
    begin(line, SmtpPhase::StartTls);
    const bool verify = account.sendsSecret() && !account.insecureLogin;
    if (!offers(capabilities, u"STARTTLS")) {
        if (verify)
            refuseInsecureLine(account, u"The SMTP server %1 does not offer STARTTLS"_s.arg(account.host));
        return;
    }
    line.command("STARTTLS");
    const SmtpReply reply = heard(line);
    if (reply.code != 220) {
        if (verify)
            refuseInsecureLine(account,
                               u"The SMTP server %1 answered STARTTLS with \"%2\""_s.arg(account.host, reply.text()));
        return;
    }
    line.startTls(verify);
    capabilities = greet(line, helo);
}

// MAIL FROM with the sender as the server takes it and the parameters the transaction declares:
// SIZE when the server announces it, and the payload's own. Throws ChannelError (Permanent), before
// anything of the message is sent, for a message larger than the server takes or a sender
// address it cannot take.
QByteArray mailFromCommand(const SmtpAccount &account, const QStringList &capabilities, const SmtpPayload &message)
{
    const std::optional<qint64> sizeLimit = announcedSizeLimit(capabilities);
    const qint64 size = message.transferSize();
    if (sizeLimit && *sizeLimit > 0 && size > *sizeLimit)
        throw ChannelError(u"The message is %1 bytes, more than the %2 bytes the SMTP server %3 accepts"_s.arg(size)
                               .arg(*sizeLimit)
                               .arg(account.host),
                           ChannelError::Kind::Permanent);
    const WireAddress sender = wireAddress(message.envelope().mailFrom, offers(capabilities, u"SMTPUTF8"));
    if (sender.refused())
        throw ChannelError(sender.refusal, ChannelError::Kind::Permanent);
    QByteArray command = "MAIL FROM:<" + sender.bytes + '>';
    if (sizeLimit)
        command += " SIZE=" + QByteArray::number(size);
    return command + message.mailParameters();
}

// Whether a refused RCPT TO says the transaction has all the recipients it takes (RFC 5321
// section 4.5.3.1.10: 452, also 552 from older servers, or the enhanced code X.5.3).
bool tooManyRecipients(const SmtpReply &reply)
{
    const QString first = reply.lines.value(0);
    return reply.code == 452 || first.startsWith(u"4.5.3") || first.startsWith(u"5.5.3");
}

// MAIL FROM, then one RCPT TO per recipient of pending until the server takes no more. Returns
// the accepted ones; what the others met is in recipients, and those not yet asked in later.
// relaySide is true while a failure is the relay's: until MAIL FROM has been taken.
QStringList openTransaction(SmtpConnection &line, const QByteArray &mailFrom, bool smtpUtf8, const QStringList &pending,
                            QList<RecipientOutcome> &recipients, QStringList &later, bool &relaySide)
{
    relaySide = true;
    line.command(mailFrom);
    expectForMessage(line, {250});
    relaySide = false;
    QStringList accepted;
    for (qsizetype i = 0; i < pending.size(); ++i) {
        const QString &recipient = pending[i];
        const WireAddress wire = wireAddress(recipient, smtpUtf8);
        if (wire.refused()) {
            recipients.append({recipient, RecipientOutcome::Verdict::RefusedForGood, wire.refusal});
            continue;
        }
        line.command("RCPT TO:<" + wire.bytes + '>');
        const SmtpReply reply = line.readReply();
        if (reply.code == 250 || reply.code == 251) {
            accepted.append(recipient);
            continue;
        }
        if (tooManyRecipients(reply) && !accepted.isEmpty()) {
            later = pending.mid(i);
            break;
        }
        if (tooManyRecipients(reply)) {
            // Not even one more in this session: this one and the rest wait for the next attempt.
            for (qsizetype j = i; j < pending.size(); ++j)
                recipients.append({pending[j], RecipientOutcome::Verdict::RefusedForNow, reply.text()});
            break;
        }
        recipients.append(
            {recipient,
             permanent(reply) ? RecipientOutcome::Verdict::RefusedForGood : RecipientOutcome::Verdict::RefusedForNow,
             reply.text()});
    }
    return accepted;
}

// From the greeting to the login: the session ready for a transaction. Returns the capabilities
// the server announced last.
QStringList openSession(SmtpConnection &line, const SmtpAccount &account, const QByteArray &helo)
{
    begin(line, SmtpPhase::Greeting);
    SmtpReply greeting = line.readGreeting();
    if (SmtpObserver *observer = line.observer())
        observer->replied(greeting);
    if (greeting.code != 220)
        throw ChannelError(greeting.text());
    QStringList capabilities = greet(line, helo);

    secureTheLine(line, account, capabilities, helo);

    begin(line, SmtpPhase::Login);
    SaslCredentials credentials{account.user, account.password,    account.host,
                                {},           account.bearerToken, smtpPort(account.port).value_or(0)};
    credentials.clientCertificate = line.isEncrypted() && line.tls().hasClientCertificate();
    SaslSelection selection = selectSaslMechanisms(capabilities, credentials);
    // A relay that offers no login at all (a local or LAN relay) takes mail from an account
    // without a user name as it is; with a user name set, the missing login is an error.
    const bool loginFreeRelay = selection.offered.isEmpty() && account.user.isEmpty();
    if (SmtpObserver *observer = line.observer()) {
        QList<QByteArray> tried;
        for (const auto &mechanism : selection.mechanisms)
            tried.append(mechanism->name());
        observer->loginPlanned(selection.offered, tried);
    }
    if (selection.mechanisms.empty() && !loginFreeRelay)
        throw ChannelError(selection.errorText());
    std::optional<SmtpReply> refusal;
    QString refusalDetail;
    bool tokenRefused = false;
    bool authenticated = loginFreeRelay;
    for (auto &mechanism : selection.mechanisms) {
        const SmtpReply answer = authenticate(line, *mechanism);
        if (SmtpObserver *observer = line.observer())
            observer->loginAnswered(mechanism->name(), answer);
        if (answer.code == 235) {
            authenticated = true;
            break;
        }
        refusal = answer;
        refusalDetail = mechanism->failureDetail();
        tokenRefused = mechanism->presentsBearerToken() && refusal->code == 535;
        // Only a mechanism the server does not support gives way to the next: after a refusal
        // of the secret, trying it again with another mechanism only adds failed logins, which
        // servers count towards locking the account.
        if (refusal->code != 502 && refusal->code != 504)
            break;
    }
    if (!authenticated) {
        const QString text =
            refusalDetail.isEmpty() ? refusal->text() : refusal->text() % u" ("_s % refusalDetail % u')';
        // RFC 4954: 535 the credentials are wrong, 534 the mechanism is too weak for the account,
        // 538 encryption is required first; none of them heals by trying again.
        const bool credentialsRefused = refusal->code == 535 || refusal->code == 534 || refusal->code == 538;
        const auto kind = credentialsRefused ? ChannelError::Kind::LoginRefused : ChannelError::Kind::Temporary;
        if (tokenRefused)
            throw SmtpTokenRefused(text, kind);
        throw ChannelError(text, kind);
    }
    return capabilities;
}

void transact(SmtpConnection &line, const SmtpAccount &account, SmtpPayload &message, const QByteArray &helo,
              bool &inData, QList<RecipientOutcome> &recipients, const QStringList &alreadyDone, bool &relaySide,
              const ProgressSink &progress)
{
    const QStringList capabilities = openSession(line, account, helo);
    const bool smtpUtf8 = offers(capabilities, u"SMTPUTF8");
    relaySide = false; // what follows up to MAIL FROM is about the message
    message.adaptTo(offers(capabilities, u"8BITMIME"), smtpUtf8);
    const QByteArray mailFrom = mailFromCommand(account, capabilities, message);
    QStringList pending;
    for (const QString &recipient : message.envelope().rcptTo) {
        if (!alreadyDone.contains(recipient, Qt::CaseInsensitive) && !pending.contains(recipient, Qt::CaseInsensitive))
            pending.append(recipient);
    }
    while (!pending.isEmpty()) {
        QStringList later;
        const QStringList accepted = openTransaction(line, mailFrom, smtpUtf8, pending, recipients, later, relaySide);
        if (accepted.isEmpty()) {
            const auto delivered = [](const RecipientOutcome &o) {
                return o.verdict == RecipientOutcome::Verdict::Delivered;
            };
            if (std::any_of(recipients.begin(), recipients.end(), delivered))
                return; // the rest wait; the transaction is dropped with the QUIT
            // Nobody takes the message: the first refusal is the session's error. One that
            // every recipient meets for good will meet them again.
            const bool forGood = std::all_of(recipients.begin(), recipients.end(), [](const RecipientOutcome &o) {
                return o.verdict == RecipientOutcome::Verdict::RefusedForGood;
            });
            throw ChannelError(recipients.value(0).text,
                               forGood ? ChannelError::Kind::Permanent : ChannelError::Kind::Temporary);
        }
        for (const QString &recipient : accepted)
            recipients.append({recipient, RecipientOutcome::Verdict::Accepted, {}});
        line.command("DATA");
        expectForMessage(line, {354});
        // The whole transfer has a limit of its own: a server that takes the data a trickle at a
        // time would otherwise keep every single wait short and the attempt going for ever.
        inData = true;
        const qint64 limitMs = line.timeouts().replyMs + message.transferSize() * 1000 / MinBytesPerSecond;
        line.setDeadline(QDeadlineTimer(limitMs), u"Sending the message"_s);
        message.writeData([&line](const QByteArray &chunk) { line.write(chunk); });
        line.write(".\r\n");
        line.setDeadline(QDeadlineTimer(QDeadlineTimer::Forever), {});
        inData = false;
        const SmtpReply reply = expectForMessage(line, {250});
        for (RecipientOutcome &outcome : recipients) {
            if (outcome.verdict == RecipientOutcome::Verdict::Accepted) {
                outcome.verdict = RecipientOutcome::Verdict::Delivered;
                outcome.text = reply.text();
            }
        }
        // Those who have it now are kept before the next transaction begins: a crash in that one
        // must not send it to them again.
        if (!later.isEmpty() && progress)
            progress(recipients);
        pending = later;
    }
}

// The port to dial, once the settings that need no server are found usable. Throws ChannelError.
quint16 checkedPort(const SmtpAccount &account)
{
    if (account.host.isEmpty())
        throw ChannelError(u"No SMTP server is configured"_s);
    const auto port = smtpPort(account.port);
    if (!port)
        throw ChannelError(u"Invalid SMTP port %1"_s.arg(account.port));
    if (const QString fault = ehloNameFault(account.heloName); !fault.isEmpty())
        throw ChannelError(fault, ChannelError::Kind::AccountUnusable);
    return *port;
}

// Opens the line to the account's server; returns the name EHLO gives.
QByteArray openLine(SmtpConnection &line, const SmtpAccount &account, quint16 port)
{
    const QString fullName = account.heloName.isEmpty()
                                 ? fullyQualifiedHostName(std::min(line.timeouts().connectMs, NameLookupMs))
                                 : QString();
    line.open(account.host, port, account.implicitTls);
    // Without a full name the address literal of this end of the connection, known only now.
    return ehloName(account.heloName, fullName, line.localAddress());
}

// After a failure: the server is told the session ends, its answer awaited a second at most.
// The observer is not told: the failure belongs to the phase that failed.
void quitAfterFailure(SmtpConnection &line)
{
    if (!line.isUp())
        return;
    try {
        line.command("QUIT");
        line.readReply(1000);
    } catch (const ChannelError &) {
    }
}

// The end of a session that did what it came for: a failing QUIT changes nothing about that.
void quitAfterSuccess(SmtpConnection &line)
{
    try {
        begin(line, SmtpPhase::Quit);
        line.command("QUIT");
        heard(line);
    } catch (const ChannelError &) {
    }
}
} // namespace

void deliverMail(SmtpConnection &line, const SmtpAccount &account, SmtpPayload &message,
                 QList<RecipientOutcome> *recipients, const QStringList &alreadyDone, const ProgressSink &progress)
{
    // Whether a failure is the relay's (or the account's) rather than the message's.
    bool relaySide = true;
    try {
        const quint16 port = checkedPort(account);
        // Before any connection: a file that cannot be sent costs the server nothing.
        relaySide = false;
        message.prepare();
        relaySide = true;
        const QByteArray helo = openLine(line, account, port);
        bool inData = false;
        QList<RecipientOutcome> answersNotKept;
        try {
            transact(line, account, message, helo, inData, recipients ? *recipients : answersNotKept, alreadyDone,
                     relaySide, progress);
        } catch (const ChannelError &) {
            // Not in the middle of the message: a QUIT there would be part of it.
            if (!inData)
                quitAfterFailure(line);
            throw;
        }
    } catch (ChannelError &e) {
        e.setRelayFault(relaySide && e.kind() != ChannelError::Kind::Permanent);
        throw;
    }
    // The message is accepted: a failing QUIT must not make it count as undelivered and sent twice.
    quitAfterSuccess(line);
}

void checkLogin(SmtpConnection &line, const SmtpAccount &account)
{
    const quint16 port = checkedPort(account);
    const QByteArray helo = openLine(line, account, port);
    try {
        openSession(line, account, helo);
    } catch (const ChannelError &) {
        quitAfterFailure(line);
        throw;
    }
    quitAfterSuccess(line);
}

} // namespace parcelwick::smtp
