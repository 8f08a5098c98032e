#include "http/HttpFormPost.h"

#include "channels/ChannelError.h"
#include "channels/DeliveryStop.h"
#include "http/CertificateText.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <optional>

using namespace parcelwick::channels;

namespace parcelwick::http {

using namespace Qt::StringLiterals;

namespace {
const QByteArray AcceptHeader = "application/json, text/plain;q=0.9, text/html;q=0.8"_ba;
const QByteArray AcceptCharsetHeader = "UTF-8, *;q=0.8"_ba;

// Failures of the transfer itself, as opposed to the errors Qt derives from an HTTP status
// (an answer we judge by its status instead).
bool isTransferFailure(QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::NoError)
        return false;
    if (error == QNetworkReply::ProtocolFailure)
        return true;
    return error < QNetworkReply::ContentAccessDenied && error != QNetworkReply::ProxyAuthenticationRequiredError;
}

QString seconds(int ms)
{
    return QString::number(ms / 1000.0);
}
} // namespace

QByteArray formBody(const QList<FormField> &fields)
{
    QByteArray body;
    for (const FormField &field : fields) {
        if (!body.isEmpty())
            body += '&';
        body += field.name.toUtf8().toPercentEncoding() + '=' + field.value.toUtf8().toPercentEncoding();
    }
    return body;
}

QByteArray basicAuthorization(const QString &userName, const QString &password)
{
    return "Basic " + (userName + u':' + password).toUtf8().toBase64();
}

namespace {
enum class Phase { Connecting, Answering };

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request of an exchange, no redirect followed. The answer phase of the whole exchange
// starts when its first request has gone out (answerDeadline is then set) and spans every hop.
class Hop {
public:
    Hop(const HttpFormRequest &form, const HttpTimeouts &timeouts, std::optional<QDeadlineTimer> &answerDeadline,
        HttpExchangeTrace *trace)
        : m_form(form)
        , m_timeouts(timeouts)
        , m_answerDeadline(answerDeadline)
        , m_trace(trace)
    {
    }

    // Sends the form (post) or nothing (a GET after a 301, 302 or 303) to url and returns the
    // answer with its Location header. Throws ChannelError as postForm() does.
    HttpAnswer run(const QUrl &url, bool post, QByteArray &location);

private:
    int answerMsLeft() const { return static_cast<int>(std::max<qint64>(0, m_answerDeadline->remainingTime())); }
    // Keeps what the reply shows of its connection in the trace, if there is one.
    void watch(QNetworkReply *reply) const;

    const HttpFormRequest &m_form;
    const HttpTimeouts &m_timeouts;
    std::optional<QDeadlineTimer> &m_answerDeadline;
    HttpExchangeTrace *m_trace;
};

void Hop::watch(QNetworkReply *reply) const
{
    if (!m_trace)
        return;
    *m_trace = HttpExchangeTrace();
    HttpExchangeTrace *trace = m_trace;
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [trace] { trace->requestSent = true; });
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [trace, reply] {
        const QSslConfiguration session = reply->sslConfiguration();
        trace->encrypted = true;
        trace->protocol = tlsProtocolName(session.sessionProtocol());
        trace->cipher = session.sessionCipher().name();
        trace->certificate = session.peerCertificate();
    });
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [trace, reply](const QList<QSslError> &errors) {
        trace->sslErrors = errors;
        trace->certificate = reply->sslConfiguration().peerCertificate();
        if (trace->certificate.isNull() && !errors.isEmpty())
            trace->certificate = errors.first().certificate();
    });
}

HttpAnswer Hop::run(const QUrl &url, bool post, QByteArray &location)
{
    DeliveryStop::processWide().check();
    const QString host = url.host();
    QNetworkRequest request(url);
    if (post)
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded"_ba);
    if (m_form.basicAuthorization)
        request.setRawHeader("Authorization", basicAuthorization(m_form.userName, m_form.password));
    request.setRawHeader("Accept", AcceptHeader);
    request.setRawHeader("Accept-Charset", AcceptCharsetHeader);
    // Redirects are ours to follow (postForm): Qt loses the form on the second hop of a POST.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    Phase phase = Phase::Connecting;
    std::optional<Phase> timedOut;
    bool tooLarge = false;
    QByteArray body;
    QTimer timer;
    timer.setSingleShot(true);

    QNetworkAccessManager manager;
    const std::unique_ptr<QNetworkReply> reply(post ? manager.post(request, formBody(m_form.fields))
                                                    : manager.get(request));
    watch(reply.get());

    // Two phases, each with its own limit: until the request has left (which needs the
    // connection and the TLS handshake) and then until the answer is complete.
    const auto connected = [&] {
        if (phase == Phase::Connecting) {
            phase = Phase::Answering;
            if (!m_answerDeadline)
                m_answerDeadline = QDeadlineTimer(m_timeouts.answerMs);
            timer.start(answerMsLeft());
        }
    };
    QObject::connect(&timer, &QTimer::timeout, reply.get(), [&] {
        // A later hop's connection counts against the answer time of the exchange too.
        timedOut = m_answerDeadline && m_answerDeadline->hasExpired() ? Phase::Answering : phase;
        reply->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(), [&](qint64 sent, qint64) {
        if (sent > 0)
            connected();
    });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), connected);
    QObject::connect(&DeliveryStop::processWide(), &DeliveryStop::stopRequested, reply.get(), [&] { reply->abort(); });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
        connected();
        body += reply->read(MaxAnswerBytes + 1 - body.size());
        if (body.size() > MaxAnswerBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    timer.start(m_answerDeadline ? std::min(m_timeouts.connectMs, answerMsLeft()) : m_timeouts.connectMs);

    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    while (!reply->isFinished()) {
        loop.exec();
        // exec() returns at once while the application is quitting; the wait goes on regardless
        // (the timer ends it at the latest) and the quit takes effect once the send has returned.
        if (!reply->isFinished())
            loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    timer.stop();
    DeliveryStop::processWide().check();
    if (m_trace) {
        m_trace->error = reply->error();
        m_trace->answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    }

    if (timedOut)
        throw ChannelError(
            *timedOut == Phase::Connecting
                ? u"Request failed: no connection to %1 within %2 s"_s.arg(host, seconds(m_timeouts.connectMs))
                : u"Request failed: no answer from %1 within %2 s"_s.arg(host, seconds(m_timeouts.answerMs)));
    if (tooLarge)
        throw ChannelError(
            u"Request failed: the answer of %1 is larger than %2 bytes"_s.arg(host, QString::number(MaxAnswerBytes)));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransferFailure(reply->error()))
        throw ChannelError(u"Request failed: "_s + reply->errorString());
    if (body.size() + reply->bytesAvailable() > MaxAnswerBytes)
        throw ChannelError(
            u"Request failed: the answer of %1 is larger than %2 bytes"_s.arg(host, QString::number(MaxAnswerBytes)));
    body += reply->readAll();

    HttpAnswer answer;
    answer.status = status.toInt();
    answer.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    answer.contentType = reply->rawHeader("Content-Type");
    answer.body = body;
    location = reply->rawHeader("Location");
    return answer;
}
} // namespace

HttpAnswer postForm(const HttpFormRequest &form, HttpTimeouts timeouts, HttpExchangeTrace *trace)
{
    QUrl url(form.url);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        throw ChannelError(u"The gateway address \"%1\" is not an http or https URL"_s.arg(form.url));
    const QString host = url.host();

    std::optional<QDeadlineTimer> answerDeadline;
    Hop hop(form, timeouts, answerDeadline, trace);
    bool post = true;
    for (int redirects = 0;; ++redirects) {
        QByteArray location;
        HttpAnswer answer = hop.run(url, post, location);
        if (!isRedirect(answer.status) || location.isEmpty())
            return answer;
        // Redirects are followed on the gateway's own host and never from https to http: the
        // account's credentials travel with every request and must not reach another host.
        const QUrl target = url.resolved(QUrl::fromEncoded(location));
        const QString targetScheme = target.scheme().toLower();
        const bool sameHost = target.host().compare(host, Qt::CaseInsensitive) == 0;
        const bool lessSafe = url.scheme().toLower() == u"https" && targetScheme != u"https";
        if (!target.isValid() || !sameHost || lessSafe || (targetScheme != u"http" && targetScheme != u"https"))
            throw ChannelError(u"Request failed: %1 redirected to %2, which is not followed: the account's "
                               "credentials are sent to the gateway's own host only, over https when it uses "
                               "https"_s.arg(host, target.toDisplayString()));
        if (redirects == MaxRedirects)
            throw ChannelError(u"Request failed: %1 redirected more than %2 times"_s.arg(host).arg(MaxRedirects));
        // 307 and 308 repeat the request as it was; the others ask for the new address with GET.
        post = post && (answer.status == 307 || answer.status == 308);
        url = target;
    }
}

QString decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    QByteArray charset = "UTF-8";
    for (const QByteArray &parameter : contentType.split(';').mid(1)) {
        const qsizetype eq = parameter.indexOf('=');
        if (eq < 0 || parameter.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parameter.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        if (!value.isEmpty())
            charset = value;
    }
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid())
        throw ChannelError(u"The gateway's answer is in the charset \"%1\", which cannot be decoded"_s.arg(
            QString::fromLatin1(charset)));
    return decoder.decode(body);
}

} // namespace parcelwick::http
