#pragma once

#include <QCoreApplication>
#include <QString>

#include <array>
#include <utility>

namespace parcelwick::sms {

// Every user-visible text of the SMS senders: the log rows and the PromoSMS status explanations,
// in Polish as the log keeps them. They are marked for translation under the context "SmsTexts"
// for the copy of a log row on standard error; the rows themselves are never translated.
// %1 takes the placeholder text the sender builds.
namespace SmsTexts {
using namespace Qt::StringLiterals;

inline constexpr char Context[] = "SmsTexts";

inline const QString PromoSent =
    QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "PromoSMS - wysłano poprawnie, RET: %1"));
inline const QString PromoFailed =
    QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "Niepowodzenie wysyłki PromoSMS, ERR: %1"));
inline const QString SerwerSent =
    QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "SerwerSMS - wysłano poprawnie, RET: %1"));
inline const QString SerwerFailed =
    QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "Niepowodzenie wysyłki SerwerSMS, ERR: %1"));

// PromoSMS status codes, exactly as the gateway writes them, and what they mean.
inline const std::array<std::pair<QString, QString>, 22> PromoStatusExplanations = {{
    {u"01"_s, QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "Wiadomość została przekazana do późniejszej wysyłki"))},
    {u"10"_s, QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "Część podanych numerów telefonów jest niepoprawna"))},
    {u"100"_s, QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "Nie podano adresatów wysyłki"))},
    {u"101"_s, QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "Nie podano treści"))},
    {u"102"_s, QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "Nie podano pola nadawcy"))},
    {u"103"_s, QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "Nie podano pola UDH"))},
    {u"104"_s, QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "Nie podano ani jednego obiektu Message"))},
    {u"200"_s, QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "Wszystkie podane numery telefonów są niepoprawne"))},
    {u"201"_s, QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "Nazwa nadawcy jest za długa"))},
    {u"202"_s, QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "Nie można wysłać wiadomości w przeszłość"))},
    {u"203"_s, QString::fromUtf8(
                   QT_TRANSLATE_NOOP("SmsTexts", "Liczba własnych identyfikatorów jest niezgodna z liczbą odbiorców"))},
    {u"204"_s, QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "Wiadomość jest dłuższa niż 1 sms"))},
    {u"205"_s, QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "Wiadomość jest dłuższa niż 4 sms’y (maksimum)"))},
    {u"206"_s,
     QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "Podano więcej niż jednego adresata wysyłki FasterSMS"))},
    {u"207"_s, QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "Treść zawiera znaki spoza zbioru Unicode"))},
    {u"208"_s, QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "Jedna wysyłka zawiera adresatów z różnych krajów"))},
    {u"209"_s, QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "Niepoprawny typ wiadomości"))},
    {u"300"_s, QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "Stan konta nie pozwala na zrealizowanie wysyłki"))},
    {u"301"_s, QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "Nazwa nadawcy nie została zarejestrowana"))},
    {u"302"_s,
     QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "Nie można wysłać tego typu wiadomości do wybranego kraju"))},
    {u"303"_s, QString::fromUtf8(
                   QT_TRANSLATE_NOOP("SmsTexts", "Konto nie zostało przystosowane do korzystania z tej wersji API"))},
    {u"400"_s, QString::fromUtf8(QT_TRANSLATE_NOOP("SmsTexts", "Błędny login lub hasło"))},
}};
} // namespace SmsTexts

} // namespace parcelwick::sms
