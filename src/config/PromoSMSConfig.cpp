#include "config/PromoSMSConfig.h"

#include "config/IniFile.h"

using namespace parcelwick::config;

TPromoSMSConfig::TPromoSMSConfig(const QString &settingsPath)
    : ConfigSaver(std::make_unique<TConfigINISaver>(*this, settingsPath))
{
    ConfigSaver->ReadConfig();
}

TPromoSMSConfig::~TPromoSMSConfig() = default;

void TPromoSMSConfig::Load()
{
    ConfigSaver->ReadConfig();
}

void TPromoSMSConfig::Save()
{
    ConfigSaver->SaveConfig();
}

TPromoSMSConfig::TConfigINISaver::TConfigINISaver(TPromoSMSConfig &AOwner, const QString &settingsPath)
    : Owner(AOwner)
    , m_path(settingsPath)
{
}

void TPromoSMSConfig::TConfigINISaver::ReadConfig()
{
    const IniFile Ini(m_path);
    SettingsMemory &m = m_memory;
    Owner.setRESTServer(m.readString(Ini, u"PROMOSMS", u"ServiceAddr", ConfigDefaults::PromoSMSEndpoint));
    Owner.setUserName(m.readString(Ini, u"PROMOSMS", u"UserName", {}));
    Owner.setPassword(m.readPassword(Ini, u"PROMOSMS", u"Userpass"));
    Owner.setNadawca(m.readString(Ini, u"PROMOSMS", u"Nadawca", ConfigDefaults::SenderName));
    Owner.setTypSMS(TPromoSMSType(quint8(m.readInteger(Ini, u"PROMOSMS", u"TypSMS", smsEco))));
    Owner.setPLReplace(m.readBool(Ini, u"PROMOSMS", u"ReplacePLChars", true));
    Owner.setLongSMS(m.readBool(Ini, u"PROMOSMS", u"LongSMS", true));
}

void TPromoSMSConfig::TConfigINISaver::SaveConfig()
{
    IniFile Ini(m_path); // read afresh: keys that others saved since stay as they are
    SettingsMemory &m = m_memory;
    m.beginSave();
    m.writeString(Ini, u"PROMOSMS", u"ServiceAddr", Owner.RESTServer());
    m.writeString(Ini, u"PROMOSMS", u"UserName", Owner.UserName());
    m.writePassword(Ini, u"PROMOSMS", u"Userpass", Owner.Password());
    m.writeString(Ini, u"PROMOSMS", u"Nadawca", Owner.Nadawca());
    m.writeInteger(Ini, u"PROMOSMS", u"TypSMS", Owner.TypSMS());
    m.writeBool(Ini, u"PROMOSMS", u"ReplacePLChars", Owner.PLReplace());
    m.writeBool(Ini, u"PROMOSMS", u"LongSMS", Owner.LongSMS());
    m.finishSave(Ini);
}
