#pragma once

#include "protocol/ReaderLanguage.h"

#include <string>
#include <string_view>

namespace parcelwick::protocol {

// The texts the senders write into the delivery log, in Polish as the log keeps them (its readers
// rely on them), each with its English. The senders build their rows from the Polish; whatever
// shows a stored text to a person (the console, the window's log, the failure notice,
// parcelwick-send, mailq) shows it through displayedLogText(), so every output says the same in
// the reader's language. Plain character arrays: the clients without Qt share them.
namespace LogTexts {

struct Phrase {
    std::string_view polish;
    std::string_view english;
};

// The log rows; %1 (at the end) takes the recipients, or the error, or the gateway's answer.
inline constexpr Phrase MailSent{"Poprawnie wysłano e-mail do: %1", "E-mail sent successfully to: %1"};
inline constexpr Phrase MailFailed{"Niepowodzenie wysyłki e-mail: ERROR: %1", "E-mail sending failed: ERROR: %1"};
inline constexpr Phrase PromoSent{"PromoSMS - wysłano poprawnie, RET: %1", "PromoSMS - sent successfully, RET: %1"};
inline constexpr Phrase PromoFailed{"Niepowodzenie wysyłki PromoSMS, ERR: %1", "PromoSMS sending failed, ERR: %1"};
inline constexpr Phrase SerwerSent{"SerwerSMS - wysłano poprawnie, RET: %1", "SerwerSMS - sent successfully, RET: %1"};
inline constexpr Phrase SerwerFailed{"Niepowodzenie wysyłki SerwerSMS, ERR: %1", "SerwerSMS sending failed, ERR: %1"};

// PromoSMS status codes, exactly as the gateway writes them, and what they mean. A PromoSMS row's
// %1 may begin with one of these explanations, followed by a blank.
struct PromoStatus {
    std::string_view code;
    Phrase explanation;
};
inline constexpr PromoStatus PromoStatuses[] = {
    {"01", {"Wiadomość została przekazana do późniejszej wysyłki", "The message was taken on for later sending"}},
    {"10", {"Część podanych numerów telefonów jest niepoprawna", "Some of the phone numbers given are invalid"}},
    {"100", {"Nie podano adresatów wysyłki", "No recipients were given"}},
    {"101", {"Nie podano treści", "No text was given"}},
    {"102", {"Nie podano pola nadawcy", "No sender field was given"}},
    {"103", {"Nie podano pola UDH", "No UDH field was given"}},
    {"104", {"Nie podano ani jednego obiektu Message", "Not a single Message object was given"}},
    {"200", {"Wszystkie podane numery telefonów są niepoprawne", "All the phone numbers given are invalid"}},
    {"201", {"Nazwa nadawcy jest za długa", "The sender name is too long"}},
    {"202", {"Nie można wysłać wiadomości w przeszłość", "A message cannot be sent into the past"}},
    {"203",
     {"Liczba własnych identyfikatorów jest niezgodna z liczbą odbiorców",
      "The number of custom identifiers does not match the number of recipients"}},
    {"204", {"Wiadomość jest dłuższa niż 1 sms", "The message is longer than 1 SMS"}},
    {"205", {"Wiadomość jest dłuższa niż 4 sms’y (maksimum)", "The message is longer than 4 SMS (the maximum)"}},
    {"206",
     {"Podano więcej niż jednego adresata wysyłki FasterSMS",
      "More than one recipient was given for a FasterSMS message"}},
    {"207", {"Treść zawiera znaki spoza zbioru Unicode", "The text holds characters outside the Unicode set"}},
    {"208",
     {"Jedna wysyłka zawiera adresatów z różnych krajów", "One sending holds recipients in different countries"}},
    {"209", {"Niepoprawny typ wiadomości", "Invalid message type"}},
    {"300", {"Stan konta nie pozwala na zrealizowanie wysyłki", "The account balance does not allow the sending"}},
    {"301", {"Nazwa nadawcy nie została zarejestrowana", "The sender name has not been registered"}},
    {"302",
     {"Nie można wysłać tego typu wiadomości do wybranego kraju",
      "Messages of this type cannot be sent to the chosen country"}},
    {"303",
     {"Konto nie zostało przystosowane do korzystania z tej wersji API",
      "The account has not been set up for this version of the API"}},
    {"400", {"Błędny login lub hasło", "Wrong login or password"}},
};

// The part of a row's text before %1.
[[nodiscard]] constexpr std::string_view head(std::string_view text)
{
    return text.substr(0, text.find("%1"));
}

} // namespace LogTexts

// A stored text (UTF-8) as a reader of language sees it. In English, a text that begins as one of
// the log rows is given with that row's English, and what the sender put in place of %1
// (addresses, a server's reply) as stored, a PromoSMS explanation at its start translated too.
// Any other text (an error no sender wrote, an English text of the server's) comes back as
// stored, and so does everything in Polish. Input is untrusted; nothing in it is interpreted.
[[nodiscard]] inline std::string displayedLogText(std::string_view stored, Language language)
{
    if (language == Language::Polish)
        return std::string(stored);
    using namespace LogTexts;
    struct Row {
        const Phrase &phrase;
        bool promoStatus;
    };
    static constexpr Row Rows[] = {{MailSent, false},   {MailFailed, false}, {PromoSent, true},
                                   {PromoFailed, true}, {SerwerSent, false}, {SerwerFailed, false}};
    for (const Row &row : Rows) {
        const std::string_view polish = head(row.phrase.polish);
        if (!stored.starts_with(polish))
            continue;
        std::string_view part = stored.substr(polish.size());
        std::string shown(head(row.phrase.english));
        if (row.promoStatus) {
            for (const PromoStatus &status : PromoStatuses) {
                const std::string_view said = status.explanation.polish;
                if (part.starts_with(said) && (part.size() == said.size() || part[said.size()] == ' ')) {
                    shown += status.explanation.english;
                    part.remove_prefix(said.size());
                    break;
                }
            }
        }
        return shown + std::string(part);
    }
    return std::string(stored);
}

} // namespace parcelwick::protocol
