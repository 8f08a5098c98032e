/*
 * Builds a small certificate authority in a temporary folder by calling the openssl tool, and
 * loads the results for TLS test servers. The constructor writes two extension files and then runs
 * five commands, each through run(), which records the error text of a failing one. All files live
 * in the object's temporary folder, so it must outlive every use of their paths.
 */
#include "support/TestCertificates.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>

using namespace Qt::StringLiterals;

bool TestCertificates::run(const QStringList &arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(m_dir.path());
    openssl.start(u"openssl"_s, arguments);
    // waitForFinished also returns false when openssl could not be started, so a missing tool ends
    // here too, though with no error output to add.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        m_error = u"openssl "_s + arguments.join(u' ') + u": "_s + QString::fromUtf8(openssl.readAllStandardError());
        return false;
    }
    return true;
}

TestCertificates::TestCertificates(const QString &host)
{
    const bool isAddress = !QHostAddress(host).isNull();
    QFile extensions(m_dir.filePath(u"server.ext"_s));
    if (!extensions.open(QIODevice::WriteOnly))
        return;
    extensions.write(("subjectAltName=" + QByteArray(isAddress ? "IP:" : "DNS:") + host.toUtf8() +
                      "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                      "extendedKeyUsage=serverAuth\n"));
    // Closing writes out the buffered text, which openssl reads from the file later.
    extensions.close();
    QFile clientExtensions(m_dir.filePath(u"client.ext"_s));
    if (!clientExtensions.open(QIODevice::WriteOnly))
        return;
    clientExtensions.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=clientAuth\n");
    clientExtensions.close();
    // The order matters: the authority comes first because its key signs both requests, and each
    // request comes before its signing. The first failure stops the chain and leaves m_valid
    // false. -nodes keeps the keys without a passphrase, so they load unattended.
    m_valid =
        run({u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-days"_s, u"2"_s, u"-subj"_s,
             u"/CN=Parcelwick Test CA"_s, u"-keyout"_s, u"ca.key"_s, u"-out"_s, u"ca.pem"_s}) &&
        run({u"req"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-subj"_s, u"/CN="_s + host, u"-keyout"_s,
             u"server.key"_s, u"-out"_s, u"server.csr"_s}) &&
        run({u"x509"_s, u"-req"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s, u"ca.pem"_s, u"-CAkey"_s, u"ca.key"_s,
             u"-CAcreateserial"_s, u"-days"_s, u"2"_s, u"-extfile"_s, u"server.ext"_s, u"-out"_s, u"server.pem"_s}) &&
        run({u"req"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s, u"-subj"_s,
             u"/CN=Parcelwick Test Client"_s, u"-keyout"_s, u"client.key"_s, u"-out"_s, u"client.csr"_s}) &&
        run({u"x509"_s, u"-req"_s, u"-in"_s, u"client.csr"_s, u"-CA"_s, u"ca.pem"_s, u"-CAkey"_s, u"ca.key"_s,
             u"-CAcreateserial"_s, u"-days"_s, u"2"_s, u"-extfile"_s, u"client.ext"_s, u"-out"_s, u"client.pem"_s});
}

QString TestCertificates::serverFingerprint() const
{
    const QSslCertificate certificate = QSslCertificate::fromPath(certificateFile()).value(0);
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

bool loadServerIdentity(const QString &certificateFile, const QString &keyFile, QSslCertificate &certificate,
                        QSslKey &key)
{
    const auto certificates = QSslCertificate::fromPath(certificateFile);
    QFile file(keyFile);
    if (certificates.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    certificate = certificates.first();
    // The key is read as RSA, so an EC key such as client.key gives a null key and false. The
    // certificate has been assigned by then; only the earlier return leaves both outputs
    // untouched.
    key = QSslKey(&file, QSsl::Rsa);
    return !key.isNull();
}
