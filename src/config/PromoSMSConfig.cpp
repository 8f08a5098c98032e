/*
 * Moves the PROMOSMS section between the settings file and the fields of a TPromoSMSConfig. The
 * constructor and Load() fill the fields through ConfigSaver, Save() writes them back, and one
 * SettingsMemory kept in the saver serves both directions.
 */
#include "config/PromoSMSConfig.h"

#include "config/IniFile.h"
#include "config/SettingsKeys.h"

using namespace parcelwick::config;

// The read waits for the body because the fields are declared after ConfigSaver and are not yet
// constructed while the saver is made.
TPromoSMSConfig::TPromoSMSConfig(const QString &settingsPath)
    : ConfigSaver(std::make_unique<TConfigINISaver>(*this, settingsPath))
{
    ConfigSaver->ReadConfig();
}

TPromoSMSConfig::~TPromoSMSConfig() = default;

// Setter changes that were not saved are lost here, as ReadConfig() sets all the fields again.
void TPromoSMSConfig::Load()
{
    ConfigSaver->ReadConfig();
}

void TPromoSMSConfig::Save()
{
    ConfigSaver->SaveConfig();
}

// Only keeps the reference and the path; calling a setter of the owner here would touch fields
// that do not exist yet.
TPromoSMSConfig::TConfigINISaver::TConfigINISaver(TPromoSMSConfig &AOwner, const QString &settingsPath)
    : Owner(AOwner)
    , m_path(settingsPath)
{
}

// A missing key gives the default named here, so the server address and the sender (Nadawca) come
// out of ConfigDefaults although their fields start empty.
void TPromoSMSConfig::TConfigINISaver::ReadConfig()
{
    const IniFile Ini(m_path);
    SettingsMemory &m = m_memory;
    Owner.setRESTServer(
        m.readString(Ini, keys::promosms::Section, keys::promosms::ServiceAddr, ConfigDefaults::PromoSMSEndpoint));
    Owner.setUserName(m.readString(Ini, keys::promosms::Section, keys::promosms::UserName, {}));
    Owner.setPassword(m.readPassword(Ini, keys::promosms::Section, keys::promosms::Userpass));
    Owner.setNadawca(m.readString(Ini, keys::promosms::Section, keys::promosms::Nadawca, ConfigDefaults::SenderName));
    // Keeps the low 8 bits of the number before the cast: a stored 257 is read as 1.
    Owner.setTypSMS(TPromoSMSType(quint8(m.readInteger(Ini, keys::promosms::Section, keys::promosms::TypSMS, smsEco))));
    Owner.setPLReplace(m.readBool(Ini, keys::promosms::Section, keys::promosms::ReplacePLChars, true));
    Owner.setLongSMS(m.readBool(Ini, keys::promosms::Section, keys::promosms::LongSMS, true));
}

// Unlike the optional mail keys, these seven are passed on without a condition, empty ones too.
// The writes have to stay between beginSave() and finishSave().
void TPromoSMSConfig::TConfigINISaver::SaveConfig()
{
    IniFile Ini(m_path); // read afresh: keys that others saved since stay as they are
    SettingsMemory &m = m_memory;
    m.beginSave();
    m.writeString(Ini, keys::promosms::Section, keys::promosms::ServiceAddr, Owner.RESTServer());
    m.writeString(Ini, keys::promosms::Section, keys::promosms::UserName, Owner.UserName());
    m.writePassword(Ini, keys::promosms::Section, keys::promosms::Userpass, Owner.Password());
    m.writeString(Ini, keys::promosms::Section, keys::promosms::Nadawca, Owner.Nadawca());
    m.writeInteger(Ini, keys::promosms::Section, keys::promosms::TypSMS, Owner.TypSMS());
    m.writeBool(Ini, keys::promosms::Section, keys::promosms::ReplacePLChars, Owner.PLReplace());
    m.writeBool(Ini, keys::promosms::Section, keys::promosms::LongSMS, Owner.LongSMS());
    m.finishSave(Ini);
}
