/*
 * Moves one SMTP account, and for the default account also the Exchange, balloon and channel
 * settings, between the settings file and the fields of a TMailConfig. Construction and Load() run
 * ConfigSaver's ReadConfig(), which fills the fields through the owner's setters; Save() runs
 * SaveConfig(), which takes them back through the getters. Both directions share one
 * SettingsMemory that lives as long as the object, while the IniFile is opened anew for each pass.
 * The account name decides the path: an empty one covers all sections, a named one stops after its
 * own SMTP section. The OAuth2 functions work on the loaded fields and do not touch the file.
 */
#include "config/MailConfig.h"

#include "config/IniFile.h"
#include "config/SettingsKeys.h"
#include "config/SmtpAccounts.h"

using namespace parcelwick::config;

using namespace Qt::StringLiterals;

namespace {
// Shared by ReadConfig() and readTrayBalloonSwitch(), so that both use the same key and the same
// default, true.
bool readBalloonSwitch(SettingsMemory &memory, const IniFile &ini)
{
    return memory.readBool(ini, keys::balloons::Section, keys::balloons::Show, true);
}

// The OAuth2*, TLS* and HeloName keys came after the file's first layout: a file that never had them gets them only
// once they hold a value, and one that has them is kept up to date (emptied too).
bool mayWriteOptional(const IniFile &ini, QStringView section, QStringView key, const QString &value)
{
    return !value.isEmpty() || ini.value(section, key).has_value();
}

// Leaving out an empty value loses nothing, because the keys written this way are read with an
// empty default: absent and empty load alike.
void writeOptionalString(SettingsMemory &m, IniFile &ini, QStringView section, QStringView key, const QString &value)
{
    if (mayWriteOptional(ini, section, key, value))
        m.writeString(ini, section, key, value);
}

// Fits only switches whose read default is false, as InsecureLogin and RewriteSender have. A false
// with no key in the file is not written and loads as false again; a switch with default true
// would come back as true after the user had turned it off.
void writeOptionalBool(SettingsMemory &m, IniFile &ini, QStringView section, QStringView key, bool value)
{
    if (value || ini.value(section, key).has_value())
        m.writeBool(ini, section, key, value);
}
} // namespace

// Compares the name as given, without trimming: " google" gives nullopt, so
// OAuth2EffectiveEndpoints() trims first. For "custom" the result holds a value with three empty
// strings, which lets a caller tell a known name without a preset from an unknown one.
std::optional<TMailConfig::OAuth2Endpoints> oauth2ProviderPreset(QStringView provider)
{
    if (provider.compare(u"google", Qt::CaseInsensitive) == 0)
        return TMailConfig::OAuth2Endpoints{u"https://oauth2.googleapis.com/token"_s,
                                            u"https://accounts.google.com/o/oauth2/v2/auth"_s,
                                            u"https://mail.google.com/"_s};
    // In this scope, offline_access asks for a refresh token besides the access token.
    if (provider.compare(u"microsoft", Qt::CaseInsensitive) == 0)
        return TMailConfig::OAuth2Endpoints{u"https://login.microsoftonline.com/common/oauth2/v2.0/token"_s,
                                            u"https://login.microsoftonline.com/common/oauth2/v2.0/authorize"_s,
                                            u"https://outlook.office.com/SMTP.Send offline_access"_s};
    if (provider.compare(u"custom", Qt::CaseInsensitive) == 0)
        return TMailConfig::OAuth2Endpoints{};
    return std::nullopt;
}

// Any provider text that is not blank counts, even a name without a preset, and neither the client
// id nor the refresh token is looked at. A provider of three spaces and an empty command give
// false; the command alone is enough for true.
bool TMailConfig::OAuth2Configured() const
{
    return !FOAuth2Provider.trimmed().isEmpty() || !FOAuth2TokenCommand.trimmed().isEmpty();
}

// Starts from the preset and lays the explicit keys over it one by one, so a partial override
// works: provider " Google " with only OAuth2Scope set keeps both preset URLs and changes the
// scope. An unknown or empty provider starts from empty strings, and then only the explicit keys
// show in the result.
TMailConfig::OAuth2Endpoints TMailConfig::OAuth2EffectiveEndpoints() const
{
    OAuth2Endpoints endpoints = oauth2ProviderPreset(FOAuth2Provider.trimmed()).value_or(OAuth2Endpoints{});
    if (!FOAuth2TokenURL.isEmpty())
        endpoints.tokenUrl = FOAuth2TokenURL;
    if (!FOAuth2AuthURL.isEmpty())
        endpoints.authUrl = FOAuth2AuthURL;
    if (!FOAuth2Scope.isEmpty())
        endpoints.scope = FOAuth2Scope;
    return endpoints;
}

// Reads one key without building a TMailConfig, so no password or account key is read. The
// SettingsMemory is a throwaway, as nothing is saved from here.
bool readTrayBalloonSwitch(const QString &settingsPath)
{
    SettingsMemory memory;
    return readBalloonSwitch(memory, IniFile(settingsPath));
}

// Reading happens in the body, not in the saver's constructor: the settings fields are declared
// after ConfigSaver, so they do not exist yet while it is made, and their default initialisers
// would run after a read made there.
TMailConfig::TMailConfig(const QString &settingsPath, const QString &account)
    : FAccountName(account)
    , FSettingsPath(settingsPath)
    , ConfigSaver(std::make_unique<TConfigINISaver>(*this, settingsPath))
{
    ConfigSaver->ReadConfig();
}

TMailConfig::~TMailConfig() = default;

// Changes the fields in memory; the file follows at the next Save(). The account name, path,
// channels, fallbacks, Exchange and balloon settings stay this object's own, so the copy is saved
// under this object's section. A new field of the SMTP section has to be added here as well as in
// readSmtp() and saveSmtp(), or a copied account silently lacks it.
void TMailConfig::copyAccountFrom(const TMailConfig &o)
{
    FSenderName = o.FSenderName;
    FSenderEmail = o.FSenderEmail;
    FSMTPAuth = o.FSMTPAuth;
    FSMTPUser = o.FSMTPUser;
    FSMTPPass = o.FSMTPPass;
    FSMTPHost = o.FSMTPHost;
    FSMTPPort = o.FSMTPPort;
    FUseSSL = o.FUseSSL;
    FSSLVersion = o.FSSLVersion;
    FCAFile = o.FCAFile;
    FTLSFingerprint = o.FTLSFingerprint;
    FInsecureLogin = o.FInsecureLogin;
    FTLSCertFile = o.FTLSCertFile;
    FTLSKeyFile = o.FTLSKeyFile;
    FHeloName = o.FHeloName;
    FOAuth2Provider = o.FOAuth2Provider;
    FOAuth2ClientId = o.FOAuth2ClientId;
    FOAuth2ClientSecret = o.FOAuth2ClientSecret;
    FOAuth2RefreshToken = o.FOAuth2RefreshToken;
    FOAuth2TokenURL = o.FOAuth2TokenURL;
    FOAuth2AuthURL = o.FOAuth2AuthURL;
    FOAuth2Scope = o.FOAuth2Scope;
    FOAuth2TokenCommand = o.FOAuth2TokenCommand;
    FSenders = o.FSenders;
    FRewriteSender = o.FRewriteSender;
}

// Overwrites values set since the last Save() with those of the file. On a named account, the
// fields outside its section are left as they are.
void TMailConfig::Load()
{
    ConfigSaver->ReadConfig();
}

void TMailConfig::Save()
{
    ConfigSaver->SaveConfig();
}

// Runs while the owner is still being built, so it may use nothing of it but the account name,
// which is declared before ConfigSaver. The section is worked out once, which holds because the
// name has no setter.
TMailConfig::TConfigINISaver::TConfigINISaver(TMailConfig &AOwner, const QString &settingsPath)
    : Owner(AOwner)
    , m_path(settingsPath)
    , m_section(smtpSection(AOwner.AccountName()))
{
}

void TMailConfig::TConfigINISaver::ReadConfig()
{
    const IniFile Ini(m_path);
    SettingsMemory &m = m_memory;
    readSmtp(Ini);
    // The two keys read here belong to named accounts alone; the default account neither reads nor
    // writes them.
    if (!Owner.AccountName().isEmpty()) {
        Owner.setSenders(m.readString(Ini, m_section, keys::smtp::Senders, {}));
        Owner.setRewriteSender(m.readBool(Ini, m_section, keys::smtp::RewriteSender, false));
        return;
    }
    Owner.setShowTrayBaloons(readBalloonSwitch(m, Ini));
    Owner.setExchangeProfile(m.readString(Ini, keys::exchange::Section, keys::exchange::ExchangeProfileName, {}));
    Owner.setExchangeProfilePass(m.readPassword(Ini, keys::exchange::Section, keys::exchange::ExchangeProfilePassword));
    // The number is cut to its low 8 bits before it becomes the enum, so a stored 258 arrives as
    // 2. SMSChannel, SMSFallback and SSLVersion are read the same way.
    Owner.setMailChannel(
        TMailChannel(quint8(m.readInteger(Ini, keys::mailconf::Section, keys::mailconf::MailChannel, mailNONE))));
    Owner.setSMSChannel(
        TSMSChannel(quint8(m.readInteger(Ini, keys::mailconf::Section, keys::mailconf::SMSChannel, smsNONE))));
    Owner.setFallbackAccounts(m.readString(Ini, keys::mailconf::Section, keys::mailconf::FallbackAccounts, {}));
    Owner.setSMSFallback(
        TSMSChannel(quint8(m.readInteger(Ini, keys::mailconf::Section, keys::mailconf::SMSFallback, smsNONE))));
}

// Sets its fields whether or not their keys exist, so the defaults given here, not the
// initialisers in the class, are what an object has after construction. The sender name shows the
// difference: its initialiser is empty, its default here is ConfigDefaults::SenderName.
void TMailConfig::TConfigINISaver::readSmtp(const IniFile &Ini)
{
    SettingsMemory &m = m_memory;
    const QString &smtp = m_section;
    Owner.setSenderName(m.readString(Ini, smtp, keys::smtp::UserName, ConfigDefaults::SenderName));
    Owner.setSenderEmail(m.readString(Ini, smtp, keys::smtp::PersonalEmail, {}));
    Owner.setSMTPAuth(m.readBool(Ini, smtp, keys::smtp::SMTPAuth, false));
    Owner.setSMTPUser(m.readString(Ini, smtp, keys::smtp::SMTPUser, {}));
    Owner.setSMTPPass(m.readPassword(Ini, smtp, keys::smtp::SMTPPass));
    Owner.setSMTPHost(m.readString(Ini, smtp, keys::smtp::ServerName, {}));
    Owner.setSMTPPort(m.readInteger(Ini, smtp, keys::smtp::ServerPort, 587));
    Owner.setUseSSL(m.readBool(Ini, smtp, keys::smtp::SSL, false));
    Owner.setSSLVersion(TSSLVersion(quint8(m.readInteger(Ini, smtp, keys::smtp::SSLVersion, sslvTLSv1))));
    Owner.setCAFile(m.readString(Ini, smtp, keys::smtp::CAFile, {}));
    Owner.setOAuth2Provider(m.readString(Ini, smtp, keys::smtp::OAuth2Provider, {}));
    Owner.setOAuth2ClientId(m.readString(Ini, smtp, keys::smtp::OAuth2ClientId, {}));
    Owner.setOAuth2ClientSecret(m.readPassword(Ini, smtp, keys::smtp::OAuth2ClientSecret));
    // The refresh token goes through the split pair of calls, the other secrets through
    // readPassword() and writePassword(). Reading and saving must keep to the same pair for a key.
    Owner.setOAuth2RefreshToken(m.readSplitPassword(Ini, smtp, keys::smtp::OAuth2RefreshToken));
    Owner.setOAuth2TokenURL(m.readString(Ini, smtp, keys::smtp::OAuth2TokenURL, {}));
    Owner.setOAuth2AuthURL(m.readString(Ini, smtp, keys::smtp::OAuth2AuthURL, {}));
    Owner.setOAuth2Scope(m.readString(Ini, smtp, keys::smtp::OAuth2Scope, {}));
    Owner.setOAuth2TokenCommand(m.readString(Ini, smtp, keys::smtp::OAuth2TokenCommand, {}));
    Owner.setTLSFingerprint(m.readString(Ini, smtp, keys::smtp::TLSFingerprint, {}));
    Owner.setInsecureLogin(m.readBool(Ini, smtp, keys::smtp::InsecureLogin, false));
    Owner.setTLSCertFile(m.readString(Ini, smtp, keys::smtp::TLSCertFile, {}));
    Owner.setTLSKeyFile(m.readString(Ini, smtp, keys::smtp::TLSKeyFile, {}));
    Owner.setHeloName(m.readString(Ini, smtp, keys::smtp::HeloName, {}));
}

// The fresh IniFile serves the writes and the tests for existing keys; the owner's fields are not
// refreshed from it, so the getters show what others saved only after Load(). The writes stand
// between beginSave() and finishSave(), and the early return for a named account needs its own
// finishSave().
void TMailConfig::TConfigINISaver::SaveConfig()
{
    IniFile Ini(m_path); // read afresh: keys that others saved since stay as they are
    SettingsMemory &m = m_memory;
    m.beginSave();
    if (!Owner.AccountName().isEmpty()) {
        saveSmtp(Ini);
        writeOptionalString(m, Ini, m_section, keys::smtp::Senders, Owner.Senders());
        writeOptionalBool(m, Ini, m_section, keys::smtp::RewriteSender, Owner.RewriteSender());
        m.finishSave(Ini);
        return;
    }
    // The order of the keys in a new file: as they have always been written.
    m.writeBool(Ini, keys::balloons::Section, keys::balloons::Show, Owner.ShowTrayBaloons());
    m.writeString(Ini, keys::exchange::Section, keys::exchange::ExchangeProfileName, Owner.ExchangeProfile());
    m.writePassword(Ini, keys::exchange::Section, keys::exchange::ExchangeProfilePassword, Owner.ExchangeProfilePass());
    saveSmtp(Ini);
    writeOptionalString(m, Ini, keys::mailconf::Section, keys::mailconf::FallbackAccounts, Owner.FallbackAccounts());
    // Writing smsNONE over an existing key is what lets the user switch the fallback off. Without
    // a key nothing needs writing, since ReadConfig() takes its absence as smsNONE.
    if (Owner.SMSFallback() != smsNONE || Ini.value(keys::mailconf::Section, keys::mailconf::SMSFallback).has_value())
        m.writeInteger(Ini, keys::mailconf::Section, keys::mailconf::SMSFallback, Owner.SMSFallback());
    m.finishSave(Ini);
}

// Adds its keys to the caller's IniFile within a save already begun; SaveConfig() finishes it. The
// keys up to CAFile are written without a condition, those after it only as mayWriteOptional() or
// writeOptionalBool() allows.
void TMailConfig::TConfigINISaver::saveSmtp(IniFile &Ini)
{
    SettingsMemory &m = m_memory;
    const QString &smtp = m_section;
    const bool named = !Owner.AccountName().isEmpty();
    m.writeString(Ini, smtp, keys::smtp::UserName, Owner.SenderName());
    m.writeString(Ini, smtp, keys::smtp::PersonalEmail, Owner.SenderEmail());
    m.writeBool(Ini, smtp, keys::smtp::SMTPAuth, Owner.SMTPAuth());
    m.writeString(Ini, smtp, keys::smtp::SMTPUser, Owner.SMTPUser());
    m.writePassword(Ini, smtp, keys::smtp::SMTPPass, Owner.SMTPPass());
    m.writeString(Ini, smtp, keys::smtp::ServerName, Owner.SMTPHost());
    m.writeInteger(Ini, smtp, keys::smtp::ServerPort, Owner.SMTPPort());
    m.writeBool(Ini, smtp, keys::smtp::SSL, Owner.UseSSL());
    m.writeInteger(Ini, smtp, keys::smtp::SSLVersion, Owner.SSLVersion());
    // The channels sit in the middle of the SMTP keys to keep the order of a new file. A named
    // account skips them: it never loads them, so its fields do not reflect the file's MAILCONF
    // section, which belongs to the default account.
    if (!named) {
        m.writeInteger(Ini, keys::mailconf::Section, keys::mailconf::MailChannel, Owner.MailChannel());
        m.writeInteger(Ini, keys::mailconf::Section, keys::mailconf::SMSChannel, Owner.SMSChannel());
    }
    m.writeString(Ini, smtp, keys::smtp::CAFile, Owner.CAFile());
    writeOptionalString(m, Ini, smtp, keys::smtp::OAuth2Provider, Owner.OAuth2Provider());
    writeOptionalString(m, Ini, smtp, keys::smtp::OAuth2ClientId, Owner.OAuth2ClientId());
    // The condition looks at the plain secret, not at its stored form. The secrets repeat the test
    // here because writeOptionalString() would pass them to writeString() instead of the password
    // calls.
    if (mayWriteOptional(Ini, smtp, keys::smtp::OAuth2ClientSecret, Owner.OAuth2ClientSecret()))
        m.writePassword(Ini, smtp, keys::smtp::OAuth2ClientSecret, Owner.OAuth2ClientSecret());
    if (mayWriteOptional(Ini, smtp, keys::smtp::OAuth2RefreshToken, Owner.OAuth2RefreshToken()))
        m.writeSplitPassword(Ini, smtp, keys::smtp::OAuth2RefreshToken, Owner.OAuth2RefreshToken());
    writeOptionalString(m, Ini, smtp, keys::smtp::OAuth2TokenURL, Owner.OAuth2TokenURL());
    writeOptionalString(m, Ini, smtp, keys::smtp::OAuth2AuthURL, Owner.OAuth2AuthURL());
    writeOptionalString(m, Ini, smtp, keys::smtp::OAuth2Scope, Owner.OAuth2Scope());
    writeOptionalString(m, Ini, smtp, keys::smtp::OAuth2TokenCommand, Owner.OAuth2TokenCommand());
    writeOptionalString(m, Ini, smtp, keys::smtp::TLSFingerprint, Owner.TLSFingerprint());
    writeOptionalBool(m, Ini, smtp, keys::smtp::InsecureLogin, Owner.InsecureLogin());
    writeOptionalString(m, Ini, smtp, keys::smtp::TLSCertFile, Owner.TLSCertFile());
    writeOptionalString(m, Ini, smtp, keys::smtp::TLSKeyFile, Owner.TLSKeyFile());
    writeOptionalString(m, Ini, smtp, keys::smtp::HeloName, Owner.HeloName());
}
