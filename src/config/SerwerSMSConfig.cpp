/*
 * Moves the gateway account between an object's fields and its section of the settings file. The
 * outer class only holds the values; loading and saving go through a nested saver, which reaches
 * back into its owner by reference. One SettingsMemory lives as long as the saver, so what a load
 * saw decides which keys a later save writes.
 */
#include "config/SerwerSMSConfig.h"

#include "config/IniFile.h"
#include "config/SettingsKeys.h"

using namespace parcelwick::config;

TSerwerSMSConfig::TSerwerSMSConfig(const QString &settingsPath)
    : ConfigSaver(std::make_unique<TConfigINISaver>(*this, settingsPath))
{
    // Has to wait for the constructor body: the text fields are declared after ConfigSaver, so
    // they do not exist yet while the saver is being created.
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
    Owner.setLogin(m.readString(Ini, keys::serwersms::Section, keys::serwersms::Login, {}));
    Owner.setPassword(m.readPassword(Ini, keys::serwersms::Section, keys::serwersms::Pass));
    Owner.setNadawca(m.readString(Ini, keys::serwersms::Section, keys::serwersms::Nazwa, {}));
    Owner.setSMSTyp(
        TSerwerSMSType(quint8(m.readInteger(Ini, keys::serwersms::Section, keys::serwersms::TypSMS, srvEco))));
    Owner.setRESTServer(
        m.readString(Ini, keys::serwersms::Section, keys::serwersms::ServerAddress, ConfigDefaults::SerwerSMSEndpoint));
}

void TSerwerSMSConfig::TConfigINISaver::SaveConfig()
{
    IniFile Ini(m_path); // read afresh: keys that others saved since stay as they are
    SettingsMemory &m = m_memory;
    // Drops leftovers of a save that threw before finishSave(), which would otherwise be
    // remembered as written by this one.
    m.beginSave();
    m.writeString(Ini, keys::serwersms::Section, keys::serwersms::Login, Owner.Login());
    m.writePassword(Ini, keys::serwersms::Section, keys::serwersms::Pass, Owner.Password());
    m.writeString(Ini, keys::serwersms::Section, keys::serwersms::Nazwa, Owner.Nadawca());
    m.writeInteger(Ini, keys::serwersms::Section, keys::serwersms::TypSMS, Owner.SMSTyp());
    m.writeString(Ini, keys::serwersms::Section, keys::serwersms::ServerAddress, Owner.RESTServer());
    // The writes above only change Ini in memory; this puts them on disk.
    m.finishSave(Ini);
}
