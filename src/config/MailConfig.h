#pragma once

#include "config/ConfigTypes.h"
#include "config/SettingsMemory.h"

#include <memory>

namespace parcelwick::config {
class IniFile;
}
#include <optional>

// E-mail settings and the choice of channels: sections MAILCONF, SMTP, Exchange and Baloons of
// the settings file. A snapshot: it reads every key when created and on Load(); Save() writes
// back what it changed. The destructor writes nothing: whoever ends its life calls Save()
// first and reports a failure, since destructors never throw.
// Made for a named SMTP account (section "SMTP:name"), it reads and writes that section's keys
// alone; the other sections' keys then keep their defaults and are never written.
class TMailConfig {
public:
    explicit TMailConfig(const QString &settingsPath, const QString &account = {});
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
    // The SHA-256 fingerprint of the SMTP server's certificate as the user wrote it (colons and
    // case as they like); when set, a certificate must match it and nothing else is checked.
    QString TLSFingerprint() const { return FTLSFingerprint; }
    void setTLSFingerprint(const QString &value) { FTLSFingerprint = value; }
    // The user's explicit choice to send credentials without verified TLS, as on a trusted network.
    bool InsecureLogin() const { return FInsecureLogin; }
    void setInsecureLogin(bool value) { FInsecureLogin = value; }
    // A client certificate (PEM, may carry its chain) and its private key (PEM), presented on TLS.
    QString TLSCertFile() const { return FTLSCertFile; }
    void setTLSCertFile(const QString &value) { FTLSCertFile = value; }
    QString TLSKeyFile() const { return FTLSKeyFile; }
    void setTLSKeyFile(const QString &value) { FTLSKeyFile = value; }
    // The name the SMTP client gives after EHLO, written only once set; empty: this machine's
    // fully qualified name, or the address literal of the connection.
    QString HeloName() const { return FHeloName; }
    void setHeloName(const QString &value) { FHeloName = value; }

    // OAuth 2.0 sign-in of the SMTP account, keys OAuth2* of [SMTP], each written only once set.
    // OAuth2Provider: empty (passwords only), "google", "microsoft" or "custom" (any case); the
    // two presets fill in the endpoints and scope that OAuth2TokenURL, OAuth2AuthURL and
    // OAuth2Scope do not set. The client secret and the refresh token are stored protected.
    QString OAuth2Provider() const { return FOAuth2Provider; }
    void setOAuth2Provider(const QString &value) { FOAuth2Provider = value; }
    QString OAuth2ClientId() const { return FOAuth2ClientId; }
    void setOAuth2ClientId(const QString &value) { FOAuth2ClientId = value; }
    QString OAuth2ClientSecret() const { return FOAuth2ClientSecret; }
    void setOAuth2ClientSecret(const QString &value) { FOAuth2ClientSecret = value; }
    QString OAuth2RefreshToken() const { return FOAuth2RefreshToken; }
    void setOAuth2RefreshToken(const QString &value) { FOAuth2RefreshToken = value; }
    QString OAuth2TokenURL() const { return FOAuth2TokenURL; }
    void setOAuth2TokenURL(const QString &value) { FOAuth2TokenURL = value; }
    QString OAuth2AuthURL() const { return FOAuth2AuthURL; }
    void setOAuth2AuthURL(const QString &value) { FOAuth2AuthURL = value; }
    QString OAuth2Scope() const { return FOAuth2Scope; }
    void setOAuth2Scope(const QString &value) { FOAuth2Scope = value; }
    // A command the user trusts that prints an access token; when set, it replaces the refresh grant.
    QString OAuth2TokenCommand() const { return FOAuth2TokenCommand; }
    void setOAuth2TokenCommand(const QString &value) { FOAuth2TokenCommand = value; }

    // The named account this object is for; empty for [SMTP], the default account.
    const QString &AccountName() const { return FAccountName; }
    // The settings file this object reads and writes.
    const QString &SettingsPath() const { return FSettingsPath; }
    // The keys of one SMTP account (its section's), copied from another object.
    void copyAccountFrom(const TMailConfig &other);
    // Of a named account: the envelope senders it is chosen for besides PersonalEmail
    // (addresses and "*@domain", separated by commas or blanks), and whether a message that goes
    // through it as a fallback takes its PersonalEmail as the envelope sender.
    QString Senders() const { return FSenders; }
    void setSenders(const QString &value) { FSenders = value; }
    bool RewriteSender() const { return FRewriteSender; }
    void setRewriteSender(bool value) { FRewriteSender = value; }
    // [MAILCONF] of the default account's object: the accounts tried, in order, when the chosen
    // one fails for a reason that is not the message's ("name,name"), and the SMS gateway tried
    // when the chosen one fails so (a TSMSChannel value; smsNONE: none). Written once set.
    QString FallbackAccounts() const { return FFallbackAccounts; }
    void setFallbackAccounts(const QString &value) { FFallbackAccounts = value; }
    TSMSChannel SMSFallback() const { return FSMSFallback; }
    void setSMSFallback(TSMSChannel value) { FSMSFallback = value; }

    // True when the SMTP account signs in with OAuth 2.0: OAuth2Provider or OAuth2TokenCommand set.
    bool OAuth2Configured() const;
    // The endpoints and scope in effect: each explicit key over OAuth2Provider's preset.
    struct OAuth2Endpoints {
        QString tokenUrl;
        QString authUrl;
        QString scope;
    };
    OAuth2Endpoints OAuth2EffectiveEndpoints() const;

    // Reads and writes this object's keys, in the order they stand in a new file.
    class TConfigINISaver {
    public:
        TConfigINISaver(TMailConfig &AOwner, const QString &settingsPath);
        void ReadConfig();
        void SaveConfig();

    private:
        void readSmtp(const parcelwick::config::IniFile &Ini);
        void saveSmtp(parcelwick::config::IniFile &Ini);

        TMailConfig &Owner;
        QString m_path;
        QString m_section; // "SMTP", or "SMTP:name" of a named account
        parcelwick::config::SettingsMemory m_memory;
    };

private:
    QString FAccountName; // before ConfigSaver, which reads it
    QString FSettingsPath;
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
    QString FTLSFingerprint;
    bool FInsecureLogin = false;
    QString FTLSCertFile;
    QString FTLSKeyFile;
    QString FHeloName;
    QString FOAuth2Provider;
    QString FOAuth2ClientId;
    QString FOAuth2ClientSecret;
    QString FOAuth2RefreshToken;
    QString FOAuth2TokenURL;
    QString FOAuth2AuthURL;
    QString FOAuth2Scope;
    QString FOAuth2TokenCommand;
    QString FSenders;
    bool FRewriteSender = false;
    QString FFallbackAccounts;
    TSMSChannel FSMSFallback = smsNONE;
};

// The OAuth2Provider names we know (any case): "google" and "microsoft" with their endpoints and
// scope, "custom" with none; nullopt for any other name, and for the empty one.
[[nodiscard]] std::optional<TMailConfig::OAuth2Endpoints> oauth2ProviderPreset(QStringView provider);

// The balloon switch (Baloons/Show) alone, read the way TMailConfig reads it.
bool readTrayBalloonSwitch(const QString &settingsPath);
