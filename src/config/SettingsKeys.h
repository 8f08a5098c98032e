#pragma once

#include <QStringView>

#include <array>
#include <cstddef>
#include <iterator>

// The sections and keys of parcelwick.ini, written once: the readers take their names from here,
// and SettingsKeys below lists them all. parcelwick.ini(5) is held to that list by a test
// (tests/packaging), so a key added here without its paragraph in the page fails the tests.
// Names match without regard to case in the file; these are the spellings written.
namespace parcelwick::config::keys {

namespace mailconf {
inline constexpr QStringView Section = u"MAILCONF";
inline constexpr QStringView MailChannel = u"MailChannel";
inline constexpr QStringView SMSChannel = u"SMSChannel";
inline constexpr QStringView FallbackAccounts = u"FallbackAccounts";
inline constexpr QStringView SMSFallback = u"SMSFallback";
} // namespace mailconf

// The default SMTP account is [SMTP]; a named one is [SMTP:name] (SmtpAccounts.h), with the
// same keys and two of its own.
namespace smtp {
inline constexpr QStringView Section = u"SMTP";
inline constexpr QStringView NamedSectionPrefix = u"SMTP:";
// How the list and the page name every named account's section.
inline constexpr QStringView NamedSection = u"SMTP:name";

inline constexpr QStringView UserName = u"UserName";
inline constexpr QStringView PersonalEmail = u"PersonalEmail";
inline constexpr QStringView SMTPAuth = u"SMTPAuth";
inline constexpr QStringView SMTPUser = u"SMTPUser";
inline constexpr QStringView SMTPPass = u"SMTPPass";
inline constexpr QStringView ServerName = u"ServerName";
inline constexpr QStringView ServerPort = u"ServerPort";
inline constexpr QStringView SSL = u"SSL";
inline constexpr QStringView SSLVersion = u"SSLVersion";
inline constexpr QStringView CAFile = u"CAFile";
inline constexpr QStringView OAuth2Provider = u"OAuth2Provider";
inline constexpr QStringView OAuth2ClientId = u"OAuth2ClientId";
inline constexpr QStringView OAuth2ClientSecret = u"OAuth2ClientSecret";
// A long token goes on in OAuth2RefreshToken.2, .3, ... (SettingsMemory::writeSplitPassword).
inline constexpr QStringView OAuth2RefreshToken = u"OAuth2RefreshToken";
inline constexpr QStringView OAuth2TokenURL = u"OAuth2TokenURL";
inline constexpr QStringView OAuth2AuthURL = u"OAuth2AuthURL";
inline constexpr QStringView OAuth2Scope = u"OAuth2Scope";
inline constexpr QStringView OAuth2TokenCommand = u"OAuth2TokenCommand";
inline constexpr QStringView TLSFingerprint = u"TLSFingerprint";
inline constexpr QStringView InsecureLogin = u"InsecureLogin";
inline constexpr QStringView TLSCertFile = u"TLSCertFile";
inline constexpr QStringView TLSKeyFile = u"TLSKeyFile";
inline constexpr QStringView HeloName = u"HeloName";
inline constexpr QStringView Users = u"Users";
// Only a named account reads these.
inline constexpr QStringView Senders = u"Senders";
inline constexpr QStringView RewriteSender = u"RewriteSender";

// The keys of every account, [SMTP] and each [SMTP:name].
inline constexpr QStringView AccountKeys[] = {
    UserName,           PersonalEmail,
    SMTPAuth,           SMTPUser,
    SMTPPass,           ServerName,
    ServerPort,         SSL,
    SSLVersion,         CAFile,
    OAuth2Provider,     OAuth2ClientId,
    OAuth2ClientSecret, OAuth2RefreshToken,
    OAuth2TokenURL,     OAuth2AuthURL,
    OAuth2Scope,        OAuth2TokenCommand,
    TLSFingerprint,     InsecureLogin,
    TLSCertFile,        TLSKeyFile,
    HeloName,           Users,
};
inline constexpr QStringView NamedAccountKeys[] = {Senders, RewriteSender};
} // namespace smtp

namespace promosms {
inline constexpr QStringView Section = u"PROMOSMS";
inline constexpr QStringView ServiceAddr = u"ServiceAddr";
inline constexpr QStringView UserName = u"UserName";
inline constexpr QStringView Userpass = u"Userpass";
inline constexpr QStringView Nadawca = u"Nadawca";
inline constexpr QStringView TypSMS = u"TypSMS";
inline constexpr QStringView ReplacePLChars = u"ReplacePLChars";
inline constexpr QStringView LongSMS = u"LongSMS";
} // namespace promosms

namespace serwersms {
inline constexpr QStringView Section = u"SerwerSMS";
inline constexpr QStringView ServerAddress = u"ServerAddress";
inline constexpr QStringView Login = u"Login";
inline constexpr QStringView Pass = u"Pass";
inline constexpr QStringView Nazwa = u"Nazwa";
inline constexpr QStringView TypSMS = u"TypSMS";
} // namespace serwersms

namespace exchange {
inline constexpr QStringView Section = u"Exchange";
inline constexpr QStringView ExchangeProfileName = u"ExchangeProfileName";
inline constexpr QStringView ExchangeProfilePassword = u"ExchangeProfilePassword";
} // namespace exchange

namespace balloons {
inline constexpr QStringView Section = u"Baloons"; // spelt so in every file ever written
inline constexpr QStringView Show = u"Show";
} // namespace balloons

namespace maintimer {
inline constexpr QStringView Section = u"MainTimer";
inline constexpr QStringView TimerInterval = u"TimerInterval";
inline constexpr QStringView MaxRetryDelay = u"MaxRetryDelay";
inline constexpr QStringView HoldAfterPermanent = u"HoldAfterPermanent";
inline constexpr QStringView ExpireAfterDays = u"ExpireAfterDays";
inline constexpr QStringView KeepFinishedDays = u"KeepFinishedDays";
} // namespace maintimer

// The machine's instance only.
namespace system {
inline constexpr QStringView Section = u"System";
inline constexpr QStringView AdminGroup = u"AdminGroup";
inline constexpr QStringView MaxQueuedPerUser = u"MaxQueuedPerUser";
inline constexpr QStringView MaxQueuedBytesPerUser = u"MaxQueuedBytesPerUser";
inline constexpr QStringView StrictSenders = u"StrictSenders";
} // namespace system

// parcelwick-sendmail, which reads Aliases itself without Qt (sendmail/QueueCommands.cpp).
namespace sendmail {
inline constexpr QStringView Section = u"Sendmail";
inline constexpr QStringView Aliases = u"Aliases";
inline constexpr QStringView RewriteFrom = u"RewriteFrom";
inline constexpr QStringView EnvelopeFrom = u"EnvelopeFrom";
inline constexpr QStringView Notices = u"Notices";
} // namespace sendmail

struct SettingsKey {
    QStringView section; // smtp::NamedSection stands for every [SMTP:name]
    QStringView name;
};

namespace detail {
inline constexpr SettingsKey SectionKeys[] = {
    {mailconf::Section, mailconf::MailChannel},
    {mailconf::Section, mailconf::SMSChannel},
    {mailconf::Section, mailconf::FallbackAccounts},
    {mailconf::Section, mailconf::SMSFallback},
    {promosms::Section, promosms::ServiceAddr},
    {promosms::Section, promosms::UserName},
    {promosms::Section, promosms::Userpass},
    {promosms::Section, promosms::Nadawca},
    {promosms::Section, promosms::TypSMS},
    {promosms::Section, promosms::ReplacePLChars},
    {promosms::Section, promosms::LongSMS},
    {serwersms::Section, serwersms::ServerAddress},
    {serwersms::Section, serwersms::Login},
    {serwersms::Section, serwersms::Pass},
    {serwersms::Section, serwersms::Nazwa},
    {serwersms::Section, serwersms::TypSMS},
    {exchange::Section, exchange::ExchangeProfileName},
    {exchange::Section, exchange::ExchangeProfilePassword},
    {balloons::Section, balloons::Show},
    {maintimer::Section, maintimer::TimerInterval},
    {maintimer::Section, maintimer::MaxRetryDelay},
    {maintimer::Section, maintimer::HoldAfterPermanent},
    {maintimer::Section, maintimer::ExpireAfterDays},
    {maintimer::Section, maintimer::KeepFinishedDays},
    {system::Section, system::AdminGroup},
    {system::Section, system::MaxQueuedPerUser},
    {system::Section, system::MaxQueuedBytesPerUser},
    {system::Section, system::StrictSenders},
    {sendmail::Section, sendmail::Aliases},
    {sendmail::Section, sendmail::RewriteFrom},
    {sendmail::Section, sendmail::EnvelopeFrom},
    {sendmail::Section, sendmail::Notices},
};
} // namespace detail

// Every (section, key) pair the settings reader knows: the account keys once for [SMTP] and
// once for [SMTP:name].
inline constexpr auto SettingsKeys = [] {
    constexpr std::size_t count =
        std::size(detail::SectionKeys) + 2 * std::size(smtp::AccountKeys) + std::size(smtp::NamedAccountKeys);
    std::array<SettingsKey, count> all{};
    std::size_t n = 0;
    for (const SettingsKey &key : detail::SectionKeys)
        all[n++] = key;
    for (const QStringView key : smtp::AccountKeys)
        all[n++] = {smtp::Section, key};
    for (const QStringView key : smtp::AccountKeys)
        all[n++] = {smtp::NamedSection, key};
    for (const QStringView key : smtp::NamedAccountKeys)
        all[n++] = {smtp::NamedSection, key};
    return all;
}();

} // namespace parcelwick::config::keys
