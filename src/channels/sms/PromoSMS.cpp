#include "sms/PromoSMS.h"

#include "channels/ChannelError.h"
#include "sms/SmsTexts.h"

using namespace parcelwick::channels;
using namespace parcelwick::sms;
using namespace parcelwick::http;

using namespace Qt::StringLiterals;

TPromoSMS::TPromoSMS(const QString &dataFolder, HttpTimeouts timeouts, LogContext log)
    : TRESTCustomSMS(timeouts)
    , SMSConfig(std::make_unique<TPromoSMSConfig>(settingsFilePath(dataFolder)))
{
    Create(dataFolder, std::move(log));
}

TPromoSMS::~TPromoSMS() = default;

void TPromoSMS::FillERRDictionary()
{
    for (const auto &[status, text] : SmsTexts::PromoStatusExplanations)
        ERRDictionary.insert(status, text);
}

QString TPromoSMS::senderField(const QString &nadawca)
{
    QString sender = firstCharacters(nadawca, 11);
    qsizetype begin = 0;
    qsizetype end = sender.size();
    while (begin < end && sender.at(begin).unicode() <= u' ')
        ++begin;
    while (end > begin && sender.at(end - 1).unicode() <= u' ')
        --end;
    return sender.mid(begin, end - begin);
}

HttpFormRequest TPromoSMS::request(const TPromoSMSConfig &config, const QString &recipients, const QString &text)
{
    HttpFormRequest request;
    request.url = config.RESTServer();
    request.userName = config.UserName();
    request.password = config.Password();
    request.fields = {{u"text"_s, text},
                      {u"recipients"_s, recipients},
                      {u"sender"_s, senderField(config.Nadawca())},
                      {u"type"_s, QString::number(int(config.TypSMS()))},
                      {u"long-sms"_s, u"1"_s}};
    return request;
}

void TPromoSMS::exchange(const QueuedMessage &AFDMem, AttemptResult &result)
{
    setRequest(request(*SMSConfig, AFDMem.recipients, AFDMem.body));
    const JsonAnswer answer = Execute(result);
    const JsonMember *response = answer.member(u"response");
    if (!response) {
        result.text = SmsTexts::PromoFailed.arg(answer.text());
        return;
    }
    const JsonMember *status = response->kind == JsonKind::Object ? response->member(u"status") : nullptr;
    if (!status)
        throw ChannelError(u"The gateway's answer has no status in its \"response\": %1"_s.arg(answer.text()));
    // A status that is neither a string nor a number has no text and is a refusal like any other.
    const QString code =
        status->kind == JsonKind::String || status->kind == JsonKind::Number ? status->text : QString();
    if (code == u"0") {
        result.delivered = true;
        result.text = SmsTexts::PromoSent.arg(answer.text());
        return;
    }
    if (code == u"01") {
        // Taken on for later sending: the gateway has the message, so it leaves the queue.
        result.delivered = true;
        result.text = SmsTexts::PromoSent.arg(explanation(code) + u' ' + answer.text());
        return;
    }
    // No recipient, no text, every number invalid, too long, characters it cannot carry: the
    // same message meets the same answer every time. A wrong login meets every message.
    static const QStringList refusedForGood = {u"100"_s, u"101"_s, u"200"_s, u"204"_s, u"205"_s, u"207"_s};
    if (code == u"400")
        result.failureKind = ChannelError::Kind::LoginRefused;
    else if (refusedForGood.contains(code))
        result.failureKind = ChannelError::Kind::Permanent;
    result.text = SmsTexts::PromoFailed.arg(explanation(code) + u' ' + answer.text());
}
