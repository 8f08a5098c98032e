#pragma once

#include "config/ConfigTypes.h"
#include "config/SettingsMemory.h"

#include <memory>

// The SerwerSMS gateway account: section SerwerSMS of the settings file. A snapshot like
// TMailConfig: read when created and on Load(); Save() writes back what it changed; the
// destructor writes nothing.
class TSerwerSMSConfig {
public:
    explicit TSerwerSMSConfig(const QString &settingsPath);
    ~TSerwerSMSConfig();
    TSerwerSMSConfig(const TSerwerSMSConfig &) = delete;
    TSerwerSMSConfig &operator=(const TSerwerSMSConfig &) = delete;

    void Load();
    // Throws ConfigError ("Unable to write to <path>").
    void Save();

    QString Nadawca() const { return FNadawca; }
    void setNadawca(const QString &value) { FNadawca = value; }
    QString Password() const { return FPassword; }
    void setPassword(const QString &value) { FPassword = value; }
    QString RESTServer() const { return FSerwerREST; }
    void setRESTServer(const QString &value) { FSerwerREST = value; }
    QString Login() const { return FLogin; }
    void setLogin(const QString &value) { FLogin = value; }
    TSerwerSMSType SMSTyp() const { return FSMSTyp; }
    void setSMSTyp(TSerwerSMSType value) { FSMSTyp = value; }

    class TConfigINISaver {
    public:
        TConfigINISaver(TSerwerSMSConfig &AOwner, const QString &settingsPath);
        void ReadConfig();
        void SaveConfig();

    private:
        TSerwerSMSConfig &Owner;
        QString m_path;
        parcelwick::config::SettingsMemory m_memory;
    };

private:
    std::unique_ptr<TConfigINISaver> ConfigSaver;
    QString FNadawca;
    QString FPassword;
    QString FSerwerREST;
    QString FLogin;
    TSerwerSMSType FSMSTyp = srvEco;
};
