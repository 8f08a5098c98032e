/*
 * Checks an SMS gateway account by posting the delivery form with no recipients and no text, and
 * reports each stage of the exchange. checkGateway() does the work common to both gateways: it
 * posts, records address, TLS, certificate and HTTP status, and stops at the first failure. Only
 * an answer that gets past the HTTP login check reaches the AnswerJudge, where each gateway's own
 * reading of the JSON sits. Lines and failures gather in one CheckRecorder, whose report is
 * returned on every path.
 */
#include "sms/GatewayCheck.h"

#include "channels/ChannelError.h"
#include "http/CertificateText.h"
#include "http/HttpFormPost.h"
#include "http/JsonAnswer.h"
#include "sms/PromoSMS.h"
#include "sms/SerwerSMS.h"
#include "sms/SmsTexts.h"

#include <QUrl>

#include <functional>

using namespace parcelwick::channels;
using namespace parcelwick::http;

namespace parcelwick::sms {

using namespace Qt::StringLiterals;

namespace {
// The longest part of an answer a line quotes.
constexpr qsizetype MaxQuoted = 500;

// Judges the gateway's answer object: adds its lines and, for a failure, fails the check.
using AnswerJudge = std::function<void(const JsonAnswer &answer, CheckRecorder &recorder)>;

// The step an exchange that gave no answer failed at, by what it showed of its connection.
CheckStep failedStepOf(const HttpExchangeTrace &trace)
{
    // The order matters: certificate errors come first because they are the most exact cause,
    // whatever else the trace shows. A request that was sent but got no answer counts as Greeting,
    // and one never sent as Connect.
    if (!trace.sslErrors.isEmpty())
        return CheckStep::Certificate;
    if (trace.answered)
        return CheckStep::Answer;
    if (trace.error == QNetworkReply::SslHandshakeFailedError)
        return CheckStep::Tls;
    return trace.requestSent ? CheckStep::Greeting : CheckStep::Connect;
}

void addTlsLines(const HttpExchangeTrace &trace, const QUrl &url, CheckRecorder &recorder)
{
    // With https and no encryption neither branch runs, so a failed handshake still gets its
    // certificate lines below. Plain http returns early, having no certificate to tell of.
    if (trace.encrypted) {
        recorder.line(CheckStep::Tls, u"TLS"_s, trace.protocol + u", cipher "_s + trace.cipher);
    } else if (url.scheme().compare(u"https", Qt::CaseInsensitive) != 0) {
        recorder.line(CheckStep::Tls, u"TLS"_s, u"none: the address is http, so the login goes unencrypted"_s);
        return;
    }
    if (!trace.certificate.isNull())
        recorder.line(CheckStep::Certificate, u"certificate"_s, certificateSummary(trace.certificate));
    if (!trace.sslErrors.isEmpty()) {
        QStringList why;
        for (const QSslError &e : trace.sslErrors)
            why << e.errorString();
        // The certificate counts as verified only when the connection was encrypted and there were
        // no errors; an https exchange that broke off earlier gets neither line.
        recorder.line(CheckStep::Certificate, u"certificate"_s, u"not accepted: "_s + printable(why.join(u"; "_s)));
    } else if (trace.encrypted) {
        recorder.line(CheckStep::Certificate, u"certificate"_s,
                      u"verified for %1 (authorities: the system's)"_s.arg(printable(url.host())));
    }
}

CheckReport checkGateway(const HttpFormRequest &request, const QString &setting, const HttpTimeouts &timeouts,
                         const CheckLineSink &sink, const AnswerJudge &judge)
{
    CheckRecorder recorder(sink);
    const QUrl url(request.url);
    // A blank address ends the check before any network traffic; the setting's name tells the user
    // where to fill it in.
    if (request.url.trimmed().isEmpty()) {
        recorder.fail(CheckStep::Settings, u"No gateway address is configured (%1)"_s.arg(setting));
        return recorder.report();
    }
    // RemoveUserInfo keeps a user name and password written into the address out of the report.
    recorder.line(CheckStep::Connect, u"address"_s,
                  u"POST %1 with the account's login, no number and no text: nothing can be sent"_s.arg(
                      printable(url.toDisplayString(QUrl::RemoveUserInfo))));
    // Declared outside the try block so that what postForm() recorded before throwing can still be
    // read in the handler.
    HttpExchangeTrace trace;
    HttpAnswer answer;
    try {
        answer = postForm(request, timeouts, &trace);
    } catch (const ChannelError &e) {
        // Without this condition, a plain http address that could not be reached would get a TLS
        // line although no connection was made.
        if (trace.requestSent || trace.encrypted || !trace.sslErrors.isEmpty())
            addTlsLines(trace, url, recorder);
        recorder.fail(failedStepOf(trace), printable(e.text()));
        return recorder.report();
    }
    const bool https = url.scheme().compare(u"https", Qt::CaseInsensitive) == 0;
    // The scheme's default port is shown when the address names none, so an https address without
    // a port reads as host:443.
    recorder.line(CheckStep::Connect, u"connect"_s,
                  u"%1:%2 reached"_s.arg(printable(url.host())).arg(url.port(https ? 443 : 80)));
    addTlsLines(trace, url, recorder);
    recorder.line(CheckStep::Greeting, u"HTTP"_s,
                  printable(u"%1 %2"_s.arg(answer.status).arg(QString::fromLatin1(answer.reason))));
    // The cut is made in bytes before decoding, and simplified() then puts a multi-line body on
    // one line.
    if (!answer.body.isEmpty())
        recorder.line(CheckStep::Answer, u"answer"_s,
                      printable(QString::fromUtf8(answer.body.left(MaxQuoted)).simplified()));
    // Tested before the judge runs, as the SerwerSMS judge does not look at the answer and would
    // report no failure.
    if (answer.status == 401 || answer.status == 403) {
        recorder.fail(CheckStep::Login, u"The gateway refused the account's login (HTTP %1)"_s.arg(answer.status));
        return recorder.report();
    }
    try {
        // gatewayAnswer() is called inside the try block too, so a ChannelError from it or from
        // the judge becomes a failure of the Answer step.
        judge(gatewayAnswer(answer), recorder);
    } catch (const ChannelError &e) {
        recorder.fail(CheckStep::Answer, printable(e.text()));
    }
    return recorder.report();
}

QString promoExplanation(const QString &status)
{
    // Searches the table that TPromoSMS also fills its error dictionary from; an unknown status
    // gives an empty string, which the caller takes as having no explanation.
    for (const auto &[code, text] : SmsTexts::PromoStatusExplanations) {
        if (code == status)
            return text;
    }
    return {};
}
} // namespace

CheckReport checkPromoSMSAccount(const TPromoSMSConfig &config, HttpTimeouts timeouts, const CheckLineSink &sink)
{
    // The form comes from the same request() that a delivery uses, so the check tests the same
    // address, login, sender and type.
    return checkGateway(
        TPromoSMS::request(config, {}, {}), u"ServiceAddr in [PROMOSMS]"_s, timeouts, sink,
        [](const JsonAnswer &answer, CheckRecorder &recorder) {
            const JsonMember *response = answer.member(u"response");
            // A "response" that is missing or is no object leaves status null, so both cases end
            // in the same failure.
            const JsonMember *status =
                response && response->kind == JsonKind::Object ? response->member(u"status") : nullptr;
            if (!status) {
                recorder.fail(CheckStep::Answer, u"The answer holds no status in its \"response\""_s);
                return;
            }
            const QString code = printable(status->text.left(MaxQuoted));
            const QString explained = promoExplanation(code);
            const QString said = explained.isEmpty() ? u"status "_s + code : u"status %1: %2"_s.arg(code, explained);
            // The gateway looks at the request only once it has taken the login.
            static const QStringList loginTaken = {u"100"_s, u"101"_s, u"102"_s, u"104"_s, u"0"_s, u"01"_s};
            // Status 400 fails the Login step. A status of the list, such as 100, is a refusal of
            // the empty request and so proves the login. Another one, such as 205, fails the
            // Answer step, as it says nothing certain about the login.
            if (code == u"400")
                recorder.fail(CheckStep::Login, u"The gateway refused the login: "_s + said);
            else if (loginTaken.contains(code))
                recorder.line(CheckStep::Login, u"login"_s,
                              u"accepted: the gateway answered the empty request with "_s + said);
            else
                recorder.fail(CheckStep::Answer, u"The gateway would not send: "_s + said);
        });
}

CheckReport checkSerwerSMSAccount(const TSerwerSMSConfig &config, HttpTimeouts timeouts, const CheckLineSink &sink)
{
    // The judge ignores the answer and never fails the check: by then the gateway has answered
    // without HTTP 401 or 403, and that is as much as can be shown without sending.
    return checkGateway(TSerwerSMS::request(config, {}, {}), u"ServerAddress in [SerwerSMS]"_s, timeouts, sink,
                        [](const JsonAnswer &, CheckRecorder &recorder) {
                            recorder.line(CheckStep::Login, u"login"_s,
                                          u"not confirmed: SerwerSMS tells of a wrong login only when a message is "
                                          u"sent (--send NUMBER sends one)"_s);
                        });
}

} // namespace parcelwick::sms
