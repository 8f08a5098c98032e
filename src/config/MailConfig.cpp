#include "config/MailConfig.h"

#include "config/IniFile.h"

using namespace parcelwick::config;

using namespace Qt::StringLiterals;

namespace {
bool readBalloonSwitch(SettingsMemory &memory, const IniFile &ini)
{
    return memory.readBool(ini, u"Baloons", u"Show", true);
}

// The OAuth2*, TLS* and HeloName keys came after the file's first layout: a file that never had them gets them only
// once they hold a value, and one that has them is kept up to date (emptied too).
bool mayWriteOptional(const IniFile &ini, QStringView key, const QString &value)
{
    return !value.isEmpty() || ini.value(u"SMTP", key).has_value();
}

void writeOptionalString(SettingsMemory &m, IniFile &ini, QStringView key, const QString &value)
{
    if (mayWriteOptional(ini, key, value))
        m.writeString(ini, u"SMTP", key, value);
}

void writeOptionalBool(SettingsMemory &m, IniFile &ini, QStringView key, bool value)
{
    if (value || ini.value(u"SMTP", key).has_value())
        m.writeBool(ini, u"SMTP", key, value);
}
} // namespace

std::optional<TMailConfig::OAuth2Endpoints> oauth2ProviderPreset(QStringView provider)
{
    if (provider.compare(u"google", Qt::CaseInsensitive) == 0)
        return TMailConfig::OAuth2Endpoints{u"https://oauth2.googleapis.com/token"_s,
                                            u"https://accounts.google.com/o/oauth2/v2/auth"_s,
                                            u"https://mail.google.com/"_s};
    if (provider.compare(u"microsoft", Qt::CaseInsensitive) == 0)
        return TMailConfig::OAuth2Endpoints{u"https://login.microsoftonline.com/common/oauth2/v2.0/token"_s,
                                            u"https://login.microsoftonline.com/common/oauth2/v2.0/authorize"_s,
                                            u"https://outlook.office.com/SMTP.Send offline_access"_s};
    if (provider.compare(u"custom", Qt::CaseInsensitive) == 0)
        return TMailConfig::OAuth2Endpoints{};
    return std::nullopt;
}

bool TMailConfig::OAuth2Configured() const
{
    return !FOAuth2Provider.trimmed().isEmpty() || !FOAuth2TokenCommand.trimmed().isEmpty();
}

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

bool readTrayBalloonSwitch(const QString &settingsPath)
{
    SettingsMemory memory;
    return readBalloonSwitch(memory, IniFile(settingsPath));
}

TMailConfig::TMailConfig(const QString &settingsPath)
    : ConfigSaver(std::make_unique<TConfigINISaver>(*this, settingsPath))
{
    ConfigSaver->ReadConfig();
}

TMailConfig::~TMailConfig() = default;

void TMailConfig::Load()
{
    ConfigSaver->ReadConfig();
}

void TMailConfig::Save()
{
    ConfigSaver->SaveConfig();
}

TMailConfig::TConfigINISaver::TConfigINISaver(TMailConfig &AOwner, const QString &settingsPath)
    : Owner(AOwner)
    , m_path(settingsPath)
{
}

void TMailConfig::TConfigINISaver::ReadConfig()
{
    const IniFile Ini(m_path);
    SettingsMemory &m = m_memory;
    Owner.setShowTrayBaloons(readBalloonSwitch(m, Ini));
    Owner.setExchangeProfile(m.readString(Ini, u"Exchange", u"ExchangeProfileName", {}));
    Owner.setExchangeProfilePass(m.readPassword(Ini, u"Exchange", u"ExchangeProfilePassword"));
    Owner.setSenderName(m.readString(Ini, u"SMTP", u"UserName", ConfigDefaults::SenderName));
    Owner.setSenderEmail(m.readString(Ini, u"SMTP", u"PersonalEmail", {}));
    Owner.setSMTPAuth(m.readBool(Ini, u"SMTP", u"SMTPAuth", false));
    Owner.setSMTPUser(m.readString(Ini, u"SMTP", u"SMTPUser", {}));
    Owner.setSMTPPass(m.readPassword(Ini, u"SMTP", u"SMTPPass"));
    Owner.setSMTPHost(m.readString(Ini, u"SMTP", u"ServerName", {}));
    Owner.setSMTPPort(m.readInteger(Ini, u"SMTP", u"ServerPort", 587));
    Owner.setUseSSL(m.readBool(Ini, u"SMTP", u"SSL", false));
    Owner.setSSLVersion(TSSLVersion(quint8(m.readInteger(Ini, u"SMTP", u"SSLVersion", sslvTLSv1))));
    Owner.setMailChannel(TMailChannel(quint8(m.readInteger(Ini, u"MAILCONF", u"MailChannel", mailNONE))));
    Owner.setSMSChannel(TSMSChannel(quint8(m.readInteger(Ini, u"MAILCONF", u"SMSChannel", smsNONE))));
    Owner.setCAFile(m.readString(Ini, u"SMTP", u"CAFile", {}));
    Owner.setOAuth2Provider(m.readString(Ini, u"SMTP", u"OAuth2Provider", {}));
    Owner.setOAuth2ClientId(m.readString(Ini, u"SMTP", u"OAuth2ClientId", {}));
    Owner.setOAuth2ClientSecret(m.readPassword(Ini, u"SMTP", u"OAuth2ClientSecret"));
    Owner.setOAuth2RefreshToken(m.readSplitPassword(Ini, u"SMTP", u"OAuth2RefreshToken"));
    Owner.setOAuth2TokenURL(m.readString(Ini, u"SMTP", u"OAuth2TokenURL", {}));
    Owner.setOAuth2AuthURL(m.readString(Ini, u"SMTP", u"OAuth2AuthURL", {}));
    Owner.setOAuth2Scope(m.readString(Ini, u"SMTP", u"OAuth2Scope", {}));
    Owner.setOAuth2TokenCommand(m.readString(Ini, u"SMTP", u"OAuth2TokenCommand", {}));
    Owner.setTLSFingerprint(m.readString(Ini, u"SMTP", u"TLSFingerprint", {}));
    Owner.setInsecureLogin(m.readBool(Ini, u"SMTP", u"InsecureLogin", false));
    Owner.setTLSCertFile(m.readString(Ini, u"SMTP", u"TLSCertFile", {}));
    Owner.setTLSKeyFile(m.readString(Ini, u"SMTP", u"TLSKeyFile", {}));
    Owner.setHeloName(m.readString(Ini, u"SMTP", u"HeloName", {}));
}

void TMailConfig::TConfigINISaver::SaveConfig()
{
    IniFile Ini(m_path); // read afresh: keys that others saved since stay as they are
    SettingsMemory &m = m_memory;
    m.beginSave();
    m.writeBool(Ini, u"Baloons", u"Show", Owner.ShowTrayBaloons());
    m.writeString(Ini, u"Exchange", u"ExchangeProfileName", Owner.ExchangeProfile());
    m.writePassword(Ini, u"Exchange", u"ExchangeProfilePassword", Owner.ExchangeProfilePass());
    m.writeString(Ini, u"SMTP", u"UserName", Owner.SenderName());
    m.writeString(Ini, u"SMTP", u"PersonalEmail", Owner.SenderEmail());
    m.writeBool(Ini, u"SMTP", u"SMTPAuth", Owner.SMTPAuth());
    m.writeString(Ini, u"SMTP", u"SMTPUser", Owner.SMTPUser());
    m.writePassword(Ini, u"SMTP", u"SMTPPass", Owner.SMTPPass());
    m.writeString(Ini, u"SMTP", u"ServerName", Owner.SMTPHost());
    m.writeInteger(Ini, u"SMTP", u"ServerPort", Owner.SMTPPort());
    m.writeBool(Ini, u"SMTP", u"SSL", Owner.UseSSL());
    m.writeInteger(Ini, u"SMTP", u"SSLVersion", Owner.SSLVersion());
    m.writeInteger(Ini, u"MAILCONF", u"MailChannel", Owner.MailChannel());
    m.writeInteger(Ini, u"MAILCONF", u"SMSChannel", Owner.SMSChannel());
    m.writeString(Ini, u"SMTP", u"CAFile", Owner.CAFile());
    writeOptionalString(m, Ini, u"OAuth2Provider", Owner.OAuth2Provider());
    writeOptionalString(m, Ini, u"OAuth2ClientId", Owner.OAuth2ClientId());
    if (mayWriteOptional(Ini, u"OAuth2ClientSecret", Owner.OAuth2ClientSecret()))
        m.writePassword(Ini, u"SMTP", u"OAuth2ClientSecret", Owner.OAuth2ClientSecret());
    if (mayWriteOptional(Ini, u"OAuth2RefreshToken", Owner.OAuth2RefreshToken()))
        m.writeSplitPassword(Ini, u"SMTP", u"OAuth2RefreshToken", Owner.OAuth2RefreshToken());
    writeOptionalString(m, Ini, u"OAuth2TokenURL", Owner.OAuth2TokenURL());
    writeOptionalString(m, Ini, u"OAuth2AuthURL", Owner.OAuth2AuthURL());
    writeOptionalString(m, Ini, u"OAuth2Scope", Owner.OAuth2Scope());
    writeOptionalString(m, Ini, u"OAuth2TokenCommand", Owner.OAuth2TokenCommand());
    writeOptionalString(m, Ini, u"TLSFingerprint", Owner.TLSFingerprint());
    writeOptionalBool(m, Ini, u"InsecureLogin", Owner.InsecureLogin());
    writeOptionalString(m, Ini, u"TLSCertFile", Owner.TLSCertFile());
    writeOptionalString(m, Ini, u"TLSKeyFile", Owner.TLSKeyFile());
    writeOptionalString(m, Ini, u"HeloName", Owner.HeloName());
    m.finishSave(Ini);
}
