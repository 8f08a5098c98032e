#pragma once

#include "config/MailConfig.h"

// Writes the settings of a sender that logs in to the test server as user/secret and sends as
// Parcelwick <sender@example.com>.
inline void configureTestAccount(const QString &dataFolder, const QString &host, quint16 port, bool implicitTls = false,
                                 const QString &caFile = {})
{
    TMailConfig config(settingsFilePath(dataFolder));
    config.setSMTPHost(host);
    config.setSMTPPort(port);
    config.setUseSSL(implicitTls);
    config.setSSLVersion(sslvTLSv1_2);
    config.setCAFile(caFile);
    config.setSMTPUser(QStringLiteral("user"));
    config.setSMTPPass(QStringLiteral("secret"));
    config.setSenderName(QStringLiteral("Parcelwick"));
    config.setSenderEmail(QStringLiteral("sender@example.com"));
    config.Save();
}
