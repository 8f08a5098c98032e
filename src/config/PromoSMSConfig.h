#pragma once

#include "config/ConfigTypes.h"
#include "config/SettingsMemory.h"

#include <memory>

// The PromoSMS gateway account: section PROMOSMS of the settings file. A snapshot like
// TMailConfig: read when created and on Load(); Save() writes back what it changed; the
// destructor writes nothing.
class TPromoSMSConfig {
public:
    explicit TPromoSMSConfig(const QString &settingsPath);
    ~TPromoSMSConfig();
    TPromoSMSConfig(const TPromoSMSConfig &) = delete;
    TPromoSMSConfig &operator=(const TPromoSMSConfig &) = delete;

    void Load();
    // Throws ConfigError ("Unable to write to <path>").
    void Save();

    bool PLReplace() const { return FPLReplace; }
    void setPLReplace(bool value) { FPLReplace = value; }
    QString Nadawca() const { return FNadawca; }
    void setNadawca(const QString &value) { FNadawca = value; }
    QString Password() const { return FPassword; }
    void setPassword(const QString &value) { FPassword = value; }
    QString UserName() const { return FUserName; }
    void setUserName(const QString &value) { FUserName = value; }
    TPromoSMSType TypSMS() const { return FTypSMS; }
    void setTypSMS(TPromoSMSType value) { FTypSMS = value; }
    bool LongSMS() const { return FLongSMS; }
    void setLongSMS(bool value) { FLongSMS = value; }
    QString RESTServer() const { return FRESTServer; }
    void setRESTServer(const QString &value) { FRESTServer = value; }

    class TConfigINISaver {
    public:
        TConfigINISaver(TPromoSMSConfig &AOwner, const QString &settingsPath);
        void ReadConfig();
        void SaveConfig();

    private:
        TPromoSMSConfig &Owner;
        QString m_path;
        parcelwick::config::SettingsMemory m_memory;
    };

private:
    std::unique_ptr<TConfigINISaver> ConfigSaver;
    bool FPLReplace = true;
    QString FNadawca;
    QString FPassword;
    QString FUserName;
    TPromoSMSType FTypSMS = smsEco;
    bool FLongSMS = true;
    QString FRESTServer;
};
