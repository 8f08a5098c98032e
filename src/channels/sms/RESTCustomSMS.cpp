#include "sms/RESTCustomSMS.h"

#include "channels/ChannelError.h"
#include "log/Logger.h"

using namespace parcelwick::channels;
using namespace parcelwick::http;

using namespace Qt::StringLiterals;

QString firstCharacters(const QString &s, qsizetype n)
{
    if (s.size() <= n)
        return s;
    return s.left(n > 0 && s.at(n - 1).isHighSurrogate() ? n - 1 : n);
}

TRESTCustomSMS::TRESTCustomSMS(HttpTimeouts timeouts)
    : m_timeouts(timeouts)
{
}

TRESTCustomSMS::~TRESTCustomSMS() = default;

void TRESTCustomSMS::Create(const QString &dataFolder, LogContext log)
{
    Logger = std::make_shared<TLogger>(dataFolder, std::move(log));
    ERRDictionary.clear();
    FillERRDictionary();
}

void TRESTCustomSMS::FillERRDictionary() {}

AttemptResult TRESTCustomSMS::deliver(const QueuedMessage &message)
{
    AttemptResult result;
    try {
        m_relayFault = false;
        try {
            exchange(message, result);
        } catch (const ChannelError &e) {
            if (m_routeFailedText.isEmpty())
                throw;
            result.delivered = false;
            result.text = m_routeFailedText.arg(e.text());
        }
        result.relayFault =
            !result.delivered && (m_relayFault || result.failureKind == ChannelError::Kind::LoginRefused);
        if (!m_routeLabel.isEmpty()) {
            result.account = m_routeLabel;
            result.text += u" [account: "_s + m_routeLabel + u']';
        }
        Logger->InsertSMSLog(result.text, result.delivered ? statOK : statERR);
    } catch (...) {
        result.escape(std::current_exception());
    }
    return result;
}

JsonAnswer TRESTCustomSMS::Execute(AttemptResult &attempt)
{
    HttpExchangeTrace trace;
    HttpAnswer answer;
    try {
        answer = postForm(m_request, m_timeouts, &trace);
    } catch (const ChannelError &) {
        // No connection: the request never went out, so another gateway may take the message. An
        // answer that did not come after it went out may mean the gateway took it.
        m_relayFault = !trace.requestSent;
        throw;
    }
    // The account itself is refused: every message would meet the same answer.
    if (answer.status == 401 || answer.status == 403)
        attempt.failureKind = ChannelError::Kind::LoginRefused;
    // The gateway could not take the message: a server error says it did not.
    m_relayFault = answer.status >= 500;
    return gatewayAnswer(answer);
}

JsonAnswer gatewayAnswer(const HttpAnswer &answer)
{
    if (answer.status >= 500) {
        QString statusLine = u"HTTP "_s + QString::number(answer.status);
        if (!answer.reason.isEmpty())
            statusLine += u' ' + QString::fromLatin1(answer.reason);
        throw ChannelError(statusLine);
    }
    return JsonAnswer::parseObject(decodeBody(answer.body, answer.contentType));
}
