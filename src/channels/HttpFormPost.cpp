#include "channels/HttpFormPost.h"

#include "channels/ChannelError.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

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

HttpAnswer postForm(const HttpFormRequest &form, HttpTimeouts timeouts)
{
    const QUrl url(form.url);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        throw ChannelError(u"The gateway address \"%1\" is not an http or https URL"_s.arg(form.url));
    const QString host = url.host();

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded"_ba);
    request.setRawHeader("Authorization", basicAuthorization(form.userName, form.password));
    request.setRawHeader("Accept", AcceptHeader);
    request.setRawHeader("Accept-Charset", AcceptCharsetHeader);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // The limit is ours (below): when Qt's own limit ends a transfer, its reply can report the
    // end twice and, depending on the timing, finish without the error, as an empty answer.
    request.setMaximumRedirectsAllowed(MaxRedirects + 1);

    enum class Phase { Connecting, Answering };
    Phase phase = Phase::Connecting;
    std::optional<Phase> timedOut;
    bool tooLarge = false;
    QUrl refusedRedirect;
    int redirects = 0;
    bool tooManyRedirects = false;
    QByteArray body;
    QTimer timer;
    timer.setSingleShot(true);

    QNetworkAccessManager manager;
    const std::unique_ptr<QNetworkReply> reply(manager.post(request, formBody(form.fields)));

    // Two phases, each with its own limit: until the request has left (which needs the
    // connection and the TLS handshake) and then until the answer is complete.
    const auto connected = [&] {
        if (phase == Phase::Connecting) {
            phase = Phase::Answering;
            timer.start(timeouts.answerMs);
        }
    };
    QObject::connect(&timer, &QTimer::timeout, reply.get(), [&] {
        timedOut = phase;
        reply->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(), [&](qint64 sent, qint64) {
        if (sent > 0)
            connected();
    });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), connected);
    // Redirects are followed on the gateway's own host and never from https to http: the
    // account's credentials travel with every request and must not reach another host.
    QObject::connect(reply.get(), &QNetworkReply::redirected, reply.get(), [&](const QUrl &target) {
        const QString targetScheme = target.scheme().toLower();
        const bool sameHost = target.host().compare(host, Qt::CaseInsensitive) == 0;
        const bool lessSafe = scheme == u"https" && targetScheme != u"https";
        if (++redirects > MaxRedirects) {
            tooManyRedirects = true;
            reply->abort();
            return;
        }
        if (sameHost && !lessSafe && (targetScheme == u"http" || targetScheme == u"https")) {
            Q_EMIT reply->redirectAllowed();
            return;
        }
        refusedRedirect = target;
        reply->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
        connected();
        body += reply->read(MaxAnswerBytes + 1 - body.size());
        if (body.size() > MaxAnswerBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    timer.start(timeouts.connectMs);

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

    if (timedOut)
        throw ChannelError(
            *timedOut == Phase::Connecting
                ? u"Request failed: no connection to %1 within %2 s"_s.arg(host, seconds(timeouts.connectMs))
                : u"Request failed: no answer from %1 within %2 s"_s.arg(host, seconds(timeouts.answerMs)));
    if (tooManyRedirects)
        throw ChannelError(u"Request failed: %1 redirected more than %2 times"_s.arg(host).arg(MaxRedirects));
    if (!refusedRedirect.isEmpty())
        throw ChannelError(u"Request failed: %1 redirected to %2, which is not followed: the account's credentials "
                           "are sent to the gateway's own host only, over https when it uses https"_s.arg(
                               host, refusedRedirect.toDisplayString()));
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
    return answer;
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
