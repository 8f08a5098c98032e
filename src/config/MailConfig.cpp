#include "config/MailConfig.h"

#include "config/IniFile.h"

using namespace Qt::StringLiterals;

namespace {
bool readBalloonSwitch(SettingsMemory &memory, const IniFile &ini)
{
    return memory.readBool(ini, u"Baloons", u"Show", true);
}
} // namespace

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
    m.finishSave(Ini);
}
