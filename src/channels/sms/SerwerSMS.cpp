/*
 * Sends one SMS as a form POST to the SerwerSMS gateway. The base's deliver() calls exchange(),
 * which builds the form from the settings and the queued message, has the base post it, and
 * reduces the JSON answer to delivered or not plus a text. The base writes that text to the log
 * afterwards.
 */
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
    // Called here and not from the base constructor, because Create() makes a virtual call to
    // FillERRDictionary(), which cannot reach this class while the base is still being built.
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

HttpFormRequest TSerwerSMS::request(const TSerwerSMSConfig &config, const QString &phone, const QString &text)
{
    HttpFormRequest request;
    request.url = config.RESTServer();
    request.userName = config.Login();
    request.password = config.Password();
    // The account goes out twice: as the request's own credentials above and again as form fields.
    request.fields = {{u"username"_s, config.Login()},
                      {u"password"_s, config.Password()},
                      {u"text"_s, text},
                      {u"phone"_s, phone},
                      {u"sender"_s, senderField(config.Nadawca())},
                      {u"format"_s, u"json"_s}};
    return request;
}

void TSerwerSMS::exchange(const QueuedMessage &AFDMem, AttemptResult &result)
{
    setRequest(request(*SMSConfig, AFDMem.recipients, AFDMem.body));
    const JsonAnswer answer = Execute(result);
    // An answer without this member gives null and counts as not delivered.
    const JsonMember *success = answer.member(u"success");
    // Only a "success" of true is a delivery; false (the gateway refused) is a failure.
    result.delivered =
        success && (success->kind == JsonKind::Bool || success->kind == JsonKind::String) && success->text == u"true";
    result.text = (result.delivered ? SmsTexts::SerwerSent : SmsTexts::SerwerFailed).arg(answer.text());
}
