#pragma once

#include <QString>
#include <QtGlobal>

// Settings stored as integers; a stored value keeps only its lowest 8 bits and is not range
// checked, so a variable of these types may hold a value without a name.
enum TMailChannel : quint8 { mailNONE = 0, mailSMTP = 1, mailEXCHANGE = 2 };
enum TSMSChannel : quint8 { smsNONE = 0, smsPromo = 1, smsSerwer = 2 };
enum TPromoSMSType : quint8 { smsFlash = 0, smsEco = 1, smsMax = 2, smsFaster = 3 };
enum TSerwerSMSType : quint8 { srvEco = 0, srvFull = 1 };
// The SMTP connection's SSL/TLS method.
enum TSSLVersion : quint8 {
    sslvSSLv2 = 0,
    sslvSSLv23 = 1,
    sslvSSLv3 = 2,
    sslvTLSv1 = 3,
    sslvTLSv1_1 = 4,
    sslvTLSv1_2 = 5
};

// The settings file of a data folder.
inline QString settingsFilePath(const QString &dataFolder)
{
    return dataFolder + QStringLiteral("/parcelwick.ini");
}

namespace ConfigDefaults {
inline const QString SenderName = QStringLiteral("CorvaneSystem");
inline const QString PromoSMSEndpoint = QStringLiteral("https://promosms.com/api/rest/v3_2/sms");
inline const QString SerwerSMSEndpoint = QStringLiteral("https://api2.serwersms.pl/messages/send_sms");
} // namespace ConfigDefaults
