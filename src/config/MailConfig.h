#pragma once

#include "config/ConfigTypes.h"
#include "config/SettingsMemory.h"

#include <memory>

// E-mail settings and the choice of channels: sections MAILCONF, SMTP, Exchange and Baloons of
// the settings file. A snapshot: it reads every key when created and on Load(); Save() writes
// back what it changed. The destructor writes nothing: whoever ends its life calls Save()
// first and reports a failure, since destructors never throw.
class TMailConfig {
public:
    explicit TMailConfig(const QString &settingsPath);
    ~TMailConfig();
    TMailConfig(const TMailConfig &) = delete;
    TMailConfig &operator=(const TMailConfig &) = delete;

    void Load();
    // Throws ConfigError ("Unable to write to <path>").
    void Save();

    QString SenderEmail() const { return FSenderEmail; }
    void setSenderEmail(const QString &value) { FSenderEmail = value; }
    QString ExchangeProfile() const { return FExchangeProfile; }
    void setExchangeProfile(const QString &value) { FExchangeProfile = value; }
    qint32 SMTPPort() const { return FSMTPPort; }
    void setSMTPPort(qint32 value) { FSMTPPort = value; }
    QString SMTPPass() const { return FSMTPPass; }
    void setSMTPPass(const QString &value) { FSMTPPass = value; }
    QString SMTPHost() const { return FSMTPHost; }
    void setSMTPHost(const QString &value) { FSMTPHost = value; }
    QString SMTPUser() const { return FSMTPUser; }
    void setSMTPUser(const QString &value) { FSMTPUser = value; }
    TSSLVersion SSLVersion() const { return FSSLVersion; }
    void setSSLVersion(TSSLVersion value) { FSSLVersion = value; }
    QString ExchangeProfilePass() const { return FExchangeProfilePass; }
    void setExchangeProfilePass(const QString &value) { FExchangeProfilePass = value; }
    bool UseSSL() const { return FUseSSL; }
    void setUseSSL(bool value) { FUseSSL = value; }
    bool SMTPAuth() const { return FSMTPAuth; }
    void setSMTPAuth(bool value) { FSMTPAuth = value; }
    QString SenderName() const { return FSenderName; }
    void setSenderName(const QString &value) { FSenderName = value; }
    TMailChannel MailChannel() const { return FMailChannel; }
    void setMailChannel(TMailChannel value) { FMailChannel = value; }
    TSMSChannel SMSChannel() const { return FSMSChannel; }
    void setSMSChannel(TSMSChannel value) { FSMSChannel = value; }
    bool ShowTrayBaloons() const { return FShowTrayBaloons; }
    void setShowTrayBaloons(bool value) { FShowTrayBaloons = value; }
    // A PEM file of certificate authorities the SMTP connection trusts besides the system's.
    QString CAFile() const { return FCAFile; }
    void setCAFile(const QString &value) { FCAFile = value; }

    // Reads and writes this object's keys, in the order they stand in a new file.
    class TConfigINISaver {
    public:
        TConfigINISaver(TMailConfig &AOwner, const QString &settingsPath);
        void ReadConfig();
        void SaveConfig();

    private:
        TMailConfig &Owner;
        QString m_path;
        SettingsMemory m_memory;
    };

private:
    std::unique_ptr<TConfigINISaver> ConfigSaver;
    QString FSenderEmail;
    QString FExchangeProfile;
    qint32 FSMTPPort = 587;
    QString FSMTPPass;
    QString FSMTPHost;
    QString FSMTPUser;
    TSSLVersion FSSLVersion = sslvTLSv1;
    QString FExchangeProfilePass;
    bool FUseSSL = false;
    bool FSMTPAuth = false;
    QString FSenderName;
    TMailChannel FMailChannel = mailNONE;
    TSMSChannel FSMSChannel = smsNONE;
    bool FShowTrayBaloons = true;
    QString FCAFile;
};

// The balloon switch (Baloons/Show) alone, read the way TMailConfig reads it.
bool readTrayBalloonSwitch(const QString &settingsPath);
