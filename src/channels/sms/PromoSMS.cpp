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

void TPromoSMS::exchange(const QueuedMessage &AFDMem, AttemptResult &result)
{
    const TPromoSMSConfig &config = *SMSConfig;
    setEndpoint(config.RESTServer());
    setCredentials(config.UserName(), config.Password());
    clearParameters();
    addParameter(u"text"_s, AFDMem.body);
    addParameter(u"recipients"_s, AFDMem.recipients);
    addParameter(u"sender"_s, senderField(config.Nadawca()));
    addParameter(u"type"_s, QString::number(int(config.TypSMS())));
    addParameter(u"long-sms"_s, u"1"_s);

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
