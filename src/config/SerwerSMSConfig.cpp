#include "config/SerwerSMSConfig.h"

#include "config/IniFile.h"

using namespace parcelwick::config;

TSerwerSMSConfig::TSerwerSMSConfig(const QString &settingsPath)
    : ConfigSaver(std::make_unique<TConfigINISaver>(*this, settingsPath))
{
    ConfigSaver->ReadConfig();
}

TSerwerSMSConfig::~TSerwerSMSConfig() = default;

void TSerwerSMSConfig::Load()
{
    ConfigSaver->ReadConfig();
}

void TSerwerSMSConfig::Save()
{
    ConfigSaver->SaveConfig();
}

TSerwerSMSConfig::TConfigINISaver::TConfigINISaver(TSerwerSMSConfig &AOwner, const QString &settingsPath)
    : Owner(AOwner)
    , m_path(settingsPath)
{
}

void TSerwerSMSConfig::TConfigINISaver::ReadConfig()
{
    const IniFile Ini(m_path);
    SettingsMemory &m = m_memory;
    Owner.setLogin(m.readString(Ini, u"SerwerSMS", u"Login", {}));
    Owner.setPassword(m.readPassword(Ini, u"SerwerSMS", u"Pass"));
    Owner.setNadawca(m.readString(Ini, u"SerwerSMS", u"Nazwa", {}));
    Owner.setSMSTyp(TSerwerSMSType(quint8(m.readInteger(Ini, u"SerwerSMS", u"TypSMS", srvEco))));
    Owner.setRESTServer(m.readString(Ini, u"SerwerSMS", u"ServerAddress", ConfigDefaults::SerwerSMSEndpoint));
}

void TSerwerSMSConfig::TConfigINISaver::SaveConfig()
{
    IniFile Ini(m_path); // read afresh: keys that others saved since stay as they are
    SettingsMemory &m = m_memory;
    m.beginSave();
    m.writeString(Ini, u"SerwerSMS", u"Login", Owner.Login());
    m.writePassword(Ini, u"SerwerSMS", u"Pass", Owner.Password());
    m.writeString(Ini, u"SerwerSMS", u"Nazwa", Owner.Nadawca());
    m.writeInteger(Ini, u"SerwerSMS", u"TypSMS", Owner.SMSTyp());
    m.writeString(Ini, u"SerwerSMS", u"ServerAddress", Owner.RESTServer());
    m.finishSave(Ini);
}
