#pragma once

#include <QString>

#include <array>
#include <utility>

namespace parcelwick::sms {

// Every user-visible text of the SMS senders: the log rows and the PromoSMS status explanations.
// %1 takes the placeholder text the sender builds.
namespace SmsTexts {
using namespace Qt::StringLiterals;

inline const QString PromoSent = u"PromoSMS - wysłano poprawnie, RET: %1"_s;
inline const QString PromoFailed = u"Niepowodzenie wysyłki PromoSMS, ERR: %1"_s;
inline const QString SerwerSent = u"SerwerSMS - wysłano poprawnie, RET: %1"_s;
inline const QString SerwerFailed = u"Niepowodzenie wysyłki SerwerSMS, ERR: %1"_s;

// PromoSMS status codes, exactly as the gateway writes them, and what they mean.
inline const std::array<std::pair<QString, QString>, 22> PromoStatusExplanations = {{
    {u"01"_s, u"Wiadomość została przekazana do późniejszej wysyłki"_s},
    {u"10"_s, u"Część podanych numerów telefonów jest niepoprawna"_s},
    {u"100"_s, u"Nie podano adresatów wysyłki"_s},
    {u"101"_s, u"Nie podano treści"_s},
    {u"102"_s, u"Nie podano pola nadawcy"_s},
    {u"103"_s, u"Nie podano pola UDH"_s},
    {u"104"_s, u"Nie podano ani jednego obiektu Message"_s},
    {u"200"_s, u"Wszystkie podane numery telefonów są niepoprawne"_s},
    {u"201"_s, u"Nazwa nadawcy jest za długa"_s},
    {u"202"_s, u"Nie można wysłać wiadomości w przeszłość"_s},
    {u"203"_s, u"Liczba własnych identyfikatorów jest niezgodna z liczbą odbiorców"_s},
    {u"204"_s, u"Wiadomość jest dłuższa niż 1 sms"_s},
    {u"205"_s, u"Wiadomość jest dłuższa niż 4 sms’y (maksimum)"_s},
    {u"206"_s, u"Podano więcej niż jednego adresata wysyłki FasterSMS"_s},
    {u"207"_s, u"Treść zawiera znaki spoza zbioru Unicode"_s},
    {u"208"_s, u"Jedna wysyłka zawiera adresatów z różnych krajów"_s},
    {u"209"_s, u"Niepoprawny typ wiadomości"_s},
    {u"300"_s, u"Stan konta nie pozwala na zrealizowanie wysyłki"_s},
    {u"301"_s, u"Nazwa nadawcy nie została zarejestrowana"_s},
    {u"302"_s, u"Nie można wysłać tego typu wiadomości do wybranego kraju"_s},
    {u"303"_s, u"Konto nie zostało przystosowane do korzystania z tej wersji API"_s},
    {u"400"_s, u"Błędny login lub hasło"_s},
}};
} // namespace SmsTexts

} // namespace parcelwick::sms
