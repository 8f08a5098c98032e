#include "sms/SerwerSMS.h"

#include "sms/SmsTexts.h"

using namespace parcelwick::sms;
using namespace parcelwick::channels;
using namespace parcelwick::http;

using namespace Qt::StringLiterals;

TSerwerSMS::TSerwerSMS(const QString &dataFolder, HttpTimeouts timeouts, LogContext log)
    : TRESTCustomSMS(timeouts)
    , SMSConfig(std::make_unique<TSerwerSMSConfig>(settingsFilePath(dataFolder)))
{
    Create(dataFolder, std::move(log));
}

TSerwerSMS::~TSerwerSMS() = default;

// The gateway's answers carry no status codes worth explaining.
void TSerwerSMS::FillERRDictionary()
{
    TRESTCustomSMS::FillERRDictionary();
}

QString TSerwerSMS::senderField(const QString &nadawca)
{
    return firstCharacters(nadawca, 9);
}

void TSerwerSMS::exchange(const QueuedMessage &AFDMem, AttemptResult &result)
{
    const TSerwerSMSConfig &config = *SMSConfig;
    setEndpoint(config.RESTServer());
    setCredentials(config.Login(), config.Password());
    clearParameters();
    addParameter(u"username"_s, config.Login());
    addParameter(u"password"_s, config.Password());
    addParameter(u"text"_s, AFDMem.body);
    addParameter(u"phone"_s, AFDMem.recipients);
    addParameter(u"sender"_s, senderField(config.Nadawca()));
    addParameter(u"format"_s, u"json"_s);

    const JsonAnswer answer = Execute(result);
    const JsonMember *success = answer.member(u"success");
    // Only a "success" of true is a delivery; false (the gateway refused) is a failure.
    result.delivered =
        success && (success->kind == JsonKind::Bool || success->kind == JsonKind::String) && success->text == u"true";
    result.text = (result.delivered ? SmsTexts::SerwerSent : SmsTexts::SerwerFailed).arg(answer.text());
}
