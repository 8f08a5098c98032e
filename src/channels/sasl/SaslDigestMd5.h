#pragma once

#include "sasl/Sasl.h"

namespace parcelwick::sasl {

// DIGEST-MD5 (RFC 2831) for authentication only (qop "auth"), digest-uri "smtp/<host>". The
// first challenge is answered with the digest response; the second carries the server's proof
// (rspauth), which is checked and answered with an empty response.
class SaslDigestMd5 : public SaslMechanism {
public:
    // `serviceType` is "smtp" for us; other protocols' examples use their own.
    explicit SaslDigestMd5(const SaslCredentials &credentials, const QByteArray &serviceType = "smtp");
    QByteArray name() const override { return "DIGEST-MD5"; }
    bool canTakePart() const override { return true; }
    QByteArray respond(const QByteArray &challenge) override;

private:
    QByteArray firstResponse(const QByteArray &challenge);
    void checkServerProof(const QByteArray &challenge) const;

    SaslCredentials m_credentials;
    QByteArray m_digestUri;
    QByteArray m_expectedProof; // rspauth, known once the response is sent
    int m_step = 0;
};

} // namespace parcelwick::sasl
