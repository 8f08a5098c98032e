/*
 * Tries out an SMTP account's settings up to the login and returns a report made of labelled
 * lines. checkSmtpAccount() reads the settings, fetches an OAuth 2.0 token if the account uses
 * one, then runs checkLogin() on a connection that has a CheckObserver attached. The session calls
 * the observer back as it proceeds; the observer writes lines to the shared recorder and remembers
 * the current step, so that an error caught at the end can be charged to the step it interrupted.
 */
#include "smtp/SmtpCheck.h"

#include "channels/ChannelError.h"
#include "config/MailConfig.h"
#include "http/CertificateText.h"
#include "oauth/OAuthToken.h"
#include "smtp/SmtpConnection.h"
#include "smtp/SmtpObserver.h"
#include "smtp/SmtpSession.h"
#include "smtp/SmtpSettings.h"

#include <QUrl>

#include <optional>

using namespace parcelwick::channels;
using namespace parcelwick::http;
using namespace parcelwick::oauth;

namespace parcelwick::smtp {

using namespace Qt::StringLiterals;

namespace {
// Each name goes through printable() because the offered ones are the server's own text.
QString names(const QList<QByteArray> &mechanisms)
{
    QStringList out;
    for (const QByteArray &name : mechanisms)
        out << printable(QString::fromLatin1(name));
    return out.join(u' ');
}

CheckStep stepOf(SmtpPhase phase)
{
    // There is no default label, so a compiler can warn when a phase is added and not listed; such
    // a phase would fall through to Settings.
    switch (phase) {
    case SmtpPhase::Connect:
        return CheckStep::Connect;
    case SmtpPhase::Tls:
    case SmtpPhase::StartTls:
        return CheckStep::Tls;
    case SmtpPhase::Greeting:
    case SmtpPhase::Ehlo:
    case SmtpPhase::Quit: // a failing QUIT is only heard of: the check has passed by then
        return CheckStep::Greeting;
    case SmtpPhase::Login:
        return CheckStep::Login;
    }
    return CheckStep::Settings;
}

// Turns what the session tells into the check's lines, and knows which step is under way.
class CheckObserver final : public SmtpObserver {
public:
    CheckObserver(CheckRecorder &recorder, const SmtpAccount &account, const SmtpTls &tls)
        : m_recorder(recorder)
        , m_account(account)
        , m_tls(tls)
    {
    }

    CheckStep step() const { return m_step; }
    // Why the certificate was refused, in a line; empty when it was not.
    const QString &certificateRefusal() const { return m_certificateRefusal; }

    void phaseBegins(SmtpPhase phase) override
    {
        // m_phase still holds the phase being left, so this test has to come before the
        // assignments below. The line is thereby also filed under the step that was under way, not
        // under Login.
        if (phase == SmtpPhase::Login && m_phase == SmtpPhase::StartTls && !m_secured)
            add(u"TLS"_s,
                m_account.sendsSecret()
                    ? u"none: InsecureLogin=1 sends the login unencrypted"_s
                    : u"none: the session stays unencrypted (the account has no password or token to protect)"_s);
        m_phase = phase;
        m_step = stepOf(phase);
    }

    void reached(const QString &host, quint16 port, const QHostAddress &peer) override
    {
        add(u"connect"_s, u"%1:%2 reached (%3)"_s.arg(printable(host)).arg(port).arg(peer.toString()));
    }

    void tlsDone(const SmtpTlsReport &report) override
    {
        // Only a refusal counts as not secured. A session whose certificate went unverified is
        // still encrypted, so phaseBegins() must not report "none" for it.
        m_secured = report.refusal.isEmpty();
        QString protocol = report.protocol.isEmpty() ? u"handshake not completed"_s : report.protocol;
        if (!report.cipher.isEmpty())
            protocol += u", cipher "_s + report.cipher;
        add(u"TLS"_s, protocol);
        if (!report.certificate.isNull())
            add(u"certificate"_s, certificateSummary(report.certificate));
        if (!report.refusal.isEmpty()) {
            // Moves the step on before the session's error is caught, so that checkSmtpAccount()
            // names Certificate as the failed step. The lines added above keep the earlier step.
            m_step = CheckStep::Certificate;
            // Recorded provisionally: checkSmtpAccount() clears it again unless the check ends
            // with Certificate as its failed step.
            if (!report.certificate.isNull())
                m_recorder.report().untrustedFingerprint = sha256Fingerprint(report.certificate);
            add(u"certificate"_s, u"not accepted: "_s + printable(report.refusal));
            m_certificateRefusal = u"the certificate of %1 was not accepted: %2"_s.arg(printable(m_account.host),
                                                                                       printable(report.refusal));
        } else if (report.pinned) {
            add(u"certificate"_s, u"accepted: it matches TLSFingerprint"_s);
        } else if (report.checked) {
            const QString authorities =
                m_tls.caFileSetting.isEmpty() ? u"the system's"_s : u"the system's and "_s + m_tls.caFileSetting;
            add(u"certificate"_s, u"verified for %1 (authorities: %2)"_s.arg(printable(m_account.host), authorities));
        } else {
            add(u"certificate"_s, m_account.sendsSecret()
                                      ? u"not verified: InsecureLogin=1 sends the login without verified TLS"_s
                                      : u"not verified: not needed, the account has no password or token to protect"_s);
        }
    }

    void replied(const SmtpReply &reply) override
    {
        switch (m_phase) {
        case SmtpPhase::Greeting:
            add(u"greeting"_s, printable(reply.text()));
            return;
        case SmtpPhase::Ehlo:
            // A 250 reply with lines a, b and c is shown as "250 a: b, c"; a one-line or refusing
            // reply is shown as it came. The two texts are filled in by one arg() call, so a "%3"
            // inside the first line is not taken for a placeholder.
            if (reply.code == 250 && reply.lines.size() > 1)
                add(u"EHLO"_s,
                    printable(
                        u"%1 %2: %3"_s.arg(reply.code).arg(reply.lines.first(), reply.lines.mid(1).join(u", "_s))));
            else
                add(u"EHLO"_s, printable(reply.text()));
            return;
        case SmtpPhase::StartTls:
            add(u"STARTTLS"_s, printable(reply.text()));
            return;
        case SmtpPhase::Quit:
            add(u"QUIT"_s, printable(reply.text()));
            return;
        default:
            add(u"reply"_s, printable(reply.text()));
        }
    }

    void loginPlanned(const QList<QByteArray> &offered, const QList<QByteArray> &tried) override
    {
        // Needs both conditions: with a secret to send, an empty offer is worth showing as
        // "offered: none".
        if (offered.isEmpty() && !m_account.sendsSecret()) {
            add(u"login"_s, u"none: the server offers no login and the account has no user name"_s);
            return;
        }
        QString text = u"offered: "_s + (offered.isEmpty() ? u"none"_s : names(offered));
        if (!tried.isEmpty()) {
            // Without a user name the only identity left to show is the client certificate.
            const QString who = m_account.user.isEmpty() ? u"the client certificate"_s : printable(m_account.user);
            text += u"; trying %1 as %2"_s.arg(names(tried), who);
        }
        add(u"login"_s, text);
    }

    void loginAnswered(const QByteArray &mechanism, const SmtpReply &reply) override
    {
        const QString name = printable(QString::fromLatin1(mechanism));
        // 235 is SMTP's reply code for a successful authentication; any other code is shown as
        // refused. The reply is appended after arg() has run, so percent signs in the server's
        // text stay untouched.
        add(u"login"_s,
            (reply.code == 235 ? u"accepted (%1): "_s : u"refused (%1): "_s).arg(name) + printable(reply.text()));
    }

private:
    void add(const QString &label, const QString &text) { m_recorder.line(m_step, label, text); }

    // These are references to locals of checkSmtpAccount(), which have to outlive the observer.
    // They are declared before it there, so they are destroyed after it.
    CheckRecorder &m_recorder;
    const SmtpAccount &m_account;
    const SmtpTls &m_tls;
    CheckStep m_step = CheckStep::Settings;
    SmtpPhase m_phase = SmtpPhase::Connect;
    bool m_secured = false;
    QString m_certificateRefusal;
};

// The access token of an OAuth 2.0 account, fetched now. A replaced refresh token goes into config.
QString freshAccessToken(TMailConfig &config, const OAuthTokenSettings &settings, const SmtpTimeouts &timeouts,
                         CheckRecorder &recorder)
{
    // Drops a kept token first, so that the check exercises the token settings themselves and does
    // not pass on a token obtained earlier.
    OAuthTokenSource::processWide().forget(settings);
    const OAuthTokenLimits limits{HttpTimeouts{timeouts.connectMs, timeouts.replyMs}, timeouts.replyMs};
    const OAuthToken token = OAuthTokenSource::processWide().obtain(settings, limits);
    // A token command, unless it is blank, decides the wording; otherwise the line names just the
    // host of the token URL, not the whole address.
    const QString source = settings.tokenCommand.trimmed().isEmpty()
                               ? u"granted by "_s + printable(QUrl(settings.tokenUrl).host())
                               : u"printed by OAuth2TokenCommand"_s;
    recorder.line(CheckStep::Login, u"token"_s, u"an OAuth 2.0 access token was "_s + source);
    if (token.rotatedRefreshToken) {
        // Nothing here saves the settings, so the caller that owns config has to save them to keep
        // the new token.
        config.setOAuth2RefreshToken(*token.rotatedRefreshToken);
        recorder.line(CheckStep::Login, u"token"_s, u"the provider replaced the refresh token"_s);
    }
    return token.accessToken;
}
} // namespace

// A ChannelError from any stage ends up as the failed step of the report and does not escape.
// config is not const because fetching a token may put a replaced refresh token into it.
CheckReport checkSmtpAccount(TMailConfig &config, SmtpTimeouts timeouts, const CheckLineSink &sink)
{
    CheckRecorder recorder(sink);
    SmtpTls tls;
    SmtpAccount account;
    std::optional<OAuthTokenSettings> oauth;
    try {
        tls = smtpTlsOf(config);
        account = smtpAccountOf(config);
        // The OAuth settings are read in this block and used in the next, so that unusable ones
        // fail the Settings step while a failed fetch fails the Login step, both before any SMTP
        // connection is opened.
        if (config.OAuth2Configured())
            oauth = OAuthTokenSettings::fromConfig(config);
    } catch (const ChannelError &e) {
        recorder.fail(CheckStep::Settings, e.text());
        return recorder.report();
    }
    try {
        if (oauth)
            account.bearerToken = freshAccessToken(config, *oauth, timeouts, recorder);
    } catch (const ChannelError &e) {
        recorder.fail(CheckStep::Login, e.text());
        return recorder.report();
    }
    CheckObserver observer(recorder, account, tls);
    SmtpConnection line(timeouts);
    line.setTls(tls);
    // Attached before checkLogin() runs, since the observer starts at Settings and learns of later
    // steps only from the session's calls.
    line.setObserver(&observer);
    try {
        checkLogin(line, account);
    } catch (const ChannelError &e) {
        // A refused certificate's error repeats what its lines show; its reason is enough.
        const bool certificate = observer.step() == CheckStep::Certificate && !observer.certificateRefusal().isEmpty();
        // observer.step() is the last step the session announced, or Certificate after a refusal,
        // so an error during the EHLO phase, for example, is reported under Greeting.
        recorder.fail(observer.step(), certificate ? observer.certificateRefusal() : printable(e.text()));
    }
    // Only a certificate that stopped the check is one to trust.
    if (recorder.report().failedStep != CheckStep::Certificate)
        recorder.report().untrustedFingerprint.clear();
    return recorder.report();
}

} // namespace parcelwick::smtp
