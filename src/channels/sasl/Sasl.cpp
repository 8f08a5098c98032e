/*
 * Turns the AUTH lines of an EHLO reply and the account's credentials into the mechanism objects
 * to try, in order. Selection parses the offered names, then walks our own preference lists,
 * builds each mechanism the server also offers and keeps those whose canTakePart() agrees. An
 * account with nothing but a client certificate leaves early with EXTERNAL alone where that is
 * offered. The offered names, our names and the reason for an empty result stay in SaslSelection,
 * from which errorText() builds its message.
 */
#include "sasl/Sasl.h"

#include "sasl/SaslCram.h"
#include "sasl/SaslDigestMd5.h"
#include "sasl/SaslOAuth.h"
#include "sasl/SaslOtp.h"
#include "sasl/SaslSimple.h"

#include <QRegularExpression>

#include <algorithm>

namespace parcelwick::sasl {

using namespace Qt::StringLiterals;

// Every name in the two preference lists needs a branch here: selectSaslMechanisms() uses the
// object made for such a name without a null check.
std::unique_ptr<SaslMechanism> makeSaslMechanism(const QByteArray &name, const SaslCredentials &credentials)
{
    const QByteArray upper = name.toUpper();
    if (upper == "PLAIN")
        return std::make_unique<SaslPlain>(credentials);
    if (upper == "LOGIN")
        return std::make_unique<SaslLogin>(credentials);
    if (upper == "OTP")
        return std::make_unique<SaslOtp>(credentials);
    if (upper == "DIGEST-MD5")
        return std::make_unique<SaslDigestMd5>(credentials);
    if (upper == "CRAM-MD5")
        return std::make_unique<SaslCram>(QCryptographicHash::Md5, credentials);
    if (upper == "CRAM-SHA1")
        return std::make_unique<SaslCram>(QCryptographicHash::Sha1, credentials);
    if (upper == "OAUTHBEARER")
        return std::make_unique<SaslOAuthBearer>(credentials);
    if (upper == "XOAUTH2")
        return std::make_unique<SaslXOAuth2>(credentials);
    if (upper == "EXTERNAL")
        return std::make_unique<SaslExternal>();
    return nullptr;
}

QList<QByteArray> offeredSaslMechanisms(const QStringList &capabilityLines)
{
    QList<QByteArray> offered;
    for (const QString &line : capabilityLines) {
        // The length test drops a bare "AUTH" and keeps at(4) inside the line; the test of the
        // next character drops longer words such as "AUTHX". "AUTH=LOGIN PLAIN" passes both, and
        // mid(5) leaves "LOGIN PLAIN".
        if (line.size() < 5 || !line.startsWith("AUTH"_L1, Qt::CaseInsensitive))
            continue;
        const QChar after = line.at(4);
        if (after != u' ' && after != u'\t' && after != u'=')
            continue;
        const QStringList names = line.mid(5).split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts);
        for (const QString &name : names) {
            const QByteArray upper = name.toUpper().toLatin1();
            if (!offered.contains(upper))
                offered << upper;
        }
    }
    return offered;
}

SaslSelection selectSaslMechanisms(const QStringList &capabilityLines, const SaslCredentials &credentials)
{
    SaslSelection selection;
    selection.offered = offeredSaslMechanisms(capabilityLines);
    // The certificate is the whole credential of an account that has nothing else.
    if (credentials.clientCertificate && credentials.user.isEmpty() && !credentials.bearerToken) {
        // Stays in the list when the server does not offer EXTERNAL: the password mechanisms are
        // appended to it below, so the error text can name them all. The token list cannot
        // overwrite it, since this branch requires that there be no token.
        selection.ours = {"EXTERNAL"};
        if (selection.offered.contains("EXTERNAL")) {
            selection.mechanisms.push_back(std::make_unique<SaslExternal>());
            return selection;
        }
    }
    if (credentials.bearerToken)
        selection.ours = saslBearerPreferenceOrder;
    selection.ours += saslPreferenceOrder;
    bool anyOfOurs = false;
    for (const QByteArray &name : std::as_const(selection.ours)) {
        if (!selection.offered.contains(name))
            continue;
        // Set before canTakePart() is asked, so an empty result can be explained: NoneReady when
        // an offered mechanism of ours declined, NoneOffered when the two lists have no name in
        // common.
        anyOfOurs = true;
        std::unique_ptr<SaslMechanism> mechanism = makeSaslMechanism(name, credentials);
        if (mechanism->canTakePart())
            selection.mechanisms.push_back(std::move(mechanism));
    }
    // An account that signs in with a token does not fall back to its password once the server
    // takes a token: a refused token would be followed by a refused (or stale) password, and
    // repeated failed logins can lock the account. The password serves only servers that take
    // no token at all.
    const auto presentsToken = [](const auto &mechanism) { return mechanism->presentsBearerToken(); };
    // If the server offers PLAIN and XOAUTH2 and both were collected for an account with a token,
    // only XOAUTH2 is left. When none of those collected presents a token, the list stays as it
    // is.
    if (std::any_of(selection.mechanisms.begin(), selection.mechanisms.end(), presentsToken))
        std::erase_if(selection.mechanisms, [&](const auto &mechanism) { return !presentsToken(mechanism); });
    if (selection.mechanisms.empty())
        selection.problem = anyOfOurs ? SaslSelection::Problem::NoneReady : SaslSelection::Problem::NoneOffered;
    return selection;
}

QString SaslSelection::errorText() const
{
    const QString offeredText = offered.isEmpty() ? u"none"_s : QString::fromLatin1(offered.join(' '));
    switch (problem) {
    case Problem::None:
        return {};
    case Problem::NoneOffered:
        if (offered.isEmpty())
            return u"The SMTP server offers no login (no AUTH in its EHLO reply), but an SMTP user name is set: "
                   "clear SMTPUser to send through it without logging in"_s;
        return u"The SMTP server does not support AUTH or any of the configured SASL mechanisms ("_s %
               QString::fromLatin1(ours.join(", ")) % u"); it offers: "_s % offeredText;
    case Problem::NoneReady:
        return u"The SASL mechanisms are not ready: those the SMTP server offers ("_s % offeredText %
               u") need a user name, and the SMTP user name is empty"_s;
    }
    return {};
}

} // namespace parcelwick::sasl
