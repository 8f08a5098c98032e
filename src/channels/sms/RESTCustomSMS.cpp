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
        exchange(message, result);
        Logger->InsertSMSLog(result.text, result.delivered ? statOK : statERR);
    } catch (...) {
        result.escape(std::current_exception());
    }
    return result;
}

JsonAnswer TRESTCustomSMS::Execute(AttemptResult &attempt)
{
    const HttpAnswer answer = postForm(m_request, m_timeouts);
    // The account itself is refused: every message would meet the same answer.
    if (answer.status == 401 || answer.status == 403)
        attempt.failureKind = ChannelError::Kind::LoginRefused;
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
