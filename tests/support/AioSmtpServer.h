#pragma once

#include "support/TestCertificates.h"

#include <QProcess>
#include <QString>

// aiosmtpd (Debian's python3-aiosmtpd) on loopback, as tests/channels/smtp_server.py sets it up:
// TLS from the first byte ("implicit") or STARTTLS ("starttls"), AUTH for user/secret; or
// "relay": plain, neither AUTH nor SMTPUTF8 offered, like a local relay; or "oauth": STARTTLS with
// OAUTHBEARER and XOAUTH2 taking tokens that start with "at-Token-" (each mechanism used is a
// line of `out`.auth); or "clientcert": TLS from the first byte, taking only a client certificate
// of the test authority, no AUTH; or "utf8": as "relay", offering SMTPUTF8 too. Each accepted
// message is stored in `out` (raw), `out`.envelope and `out`.options (the MAIL FROM parameters).
// The first `refuseFirst` messages are refused at DATA with a temporary error.
class AioSmtpServer {
public:
    AioSmtpServer(const TestCertificates &certificates, const QString &mode, const QString &out, int refuseFirst = 0);
    ~AioSmtpServer();
    AioSmtpServer(const AioSmtpServer &) = delete;
    AioSmtpServer &operator=(const AioSmtpServer &) = delete;

    QString errors();
    quint16 port = 0; // 0 when the server did not start

private:
    QProcess m_process;
};
