#pragma once

#include "config/MailConfig.h"
#include "config/PromoSMSConfig.h"

// Writes the settings of a sender that logs in to the test server as user/secret and sends as
// Parcelwick <sender@example.com>. With caFile, the authority of a TLS test server, the login goes
// over verified TLS as for any user. Without it the test server is a plain-text sink of the send
// cycle's tests, which look at the queue, not at TLS: the account then logs in without TLS
// (InsecureLogin), as a user on a trusted network may choose.
inline void configureTestAccount(const QString &dataFolder, const QString &host, quint16 port, bool implicitTls = false,
                                 const QString &caFile = {})
{
    TMailConfig config(settingsFilePath(dataFolder));
    config.setSMTPHost(host);
    config.setSMTPPort(port);
    config.setUseSSL(implicitTls);
    config.setSSLVersion(sslvTLSv1_2);
    config.setCAFile(caFile);
    config.setInsecureLogin(caFile.isEmpty());
    config.setSMTPUser(QStringLiteral("user"));
    config.setSMTPPass(QStringLiteral("secret"));
    config.setSenderName(QStringLiteral("Parcelwick"));
    config.setSenderEmail(QStringLiteral("sender@example.com"));
    config.Save();
}

// Chooses the channels, and the address of the PROMOSMS gateway (empty leaves it unset).
inline void chooseChannels(const QString &dataFolder, TMailChannel mail, TSMSChannel sms,
                           const QString &promoServer = {})
{
    TMailConfig config(settingsFilePath(dataFolder));
    config.setMailChannel(mail);
    config.setSMSChannel(sms);
    config.Save();
    if (promoServer.isEmpty())
        return;
    TPromoSMSConfig promo(settingsFilePath(dataFolder));
    promo.setRESTServer(promoServer);
    promo.Save();
}
