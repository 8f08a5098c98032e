#pragma once

#include "channels/Timeouts.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

class QTcpServer;
class QTcpSocket;
class TMailConfig;

namespace parcelwick::oauth {

// What signing in to the SMTP account's OAuth 2.0 provider needs: the [SMTP] OAuth2* settings
// with the provider's preset applied.
struct OAuthSignInSettings {
    QString provider; // lower case: google, microsoft or custom
    QString authUrl;
    QString tokenUrl;
    QString clientId;
    QString clientSecret; // sent only when set
    QString scope;
    QString loginHint; // the account's address, so the provider offers it first; may be empty

    // Read from the settings. Throws ChannelError when there is nothing to sign in to: no
    // OAuth2Provider (or one we do not know), a token command in its place, no client ID, an
    // address that is not https (or http to a loopback host).
    static OAuthSignInSettings fromConfig(const TMailConfig &config);
};

// PKCE (RFC 7636): a fresh verifier of 43 characters from 32 random bytes, and its S256 challenge.
struct PkcePair {
    QString verifier;
    QString challenge;
};
[[nodiscard]] PkcePair makePkcePair();
// BASE64URL(SHA256(verifier)) without padding.
[[nodiscard]] QString pkceChallenge(const QString &verifier);

struct OAuthSignInResult {
    bool ok = false;
    QString refreshToken; // when ok
    QString error;        // when not: what went wrong, without any secret
};

// One sign-in by the authorization-code flow with PKCE for a native application (RFC 8252): the
// user opens authorizationUrl() in a browser, the provider sends the browser back to a loopback
// address this object listens on (a free port, 127.0.0.1 and ::1; "localhost" in the address for
// Microsoft, which takes loopback redirects only under that name), and the code is exchanged for
// the tokens. When the browser runs on another machine the redirect cannot reach us: the user
// then hands the address the browser shows (or the code alone) to submitPasted().
//
// Only an answer that carries this sign-in's state is taken; any other request to the port gets
// an error page and changes nothing. finished() is emitted once, unless cancel() came first.
class OAuthSignIn : public QObject {
    Q_OBJECT
public:
    explicit OAuthSignIn(OAuthSignInSettings settings, QObject *parent = nullptr);
    ~OAuthSignIn() override;

    // Starts listening and the time-out for the whole sign-in. Throws ChannelError when no
    // loopback port can be had.
    void start(int timeoutMs = 10 * 60 * 1000);
    // Valid after start().
    QUrl authorizationUrl() const;
    QString redirectUri() const { return m_redirectUri; }

    // The address the browser was sent back to, or the code alone. Returns why it cannot be used
    // (another sign-in's state, an address without a code, the provider's refusal is reported
    // through finished() instead), empty when it was taken and the code is being exchanged.
    QString submitPasted(const QString &text);

    // Ends the sign-in without a result; nothing is emitted.
    void cancel();

    // How long the code exchange may wait; tests shorten it.
    void setTimeouts(channels::HttpTimeouts timeouts) { m_timeouts = timeouts; }

Q_SIGNALS:
    void finished(const OAuthSignInResult &result);

private:
    struct Redirect {
        QString code;
        QString state;
        QString error;
        QString errorDescription;
        bool stateGiven = false;
    };
    static Redirect parseQuery(const QString &query);

    void listenOn(QTcpServer &server, quint16 port, bool ipv6);
    void serve(QTcpSocket *socket);
    void answerRequest(QTcpSocket *socket, const QByteArray &head);
    // Takes a redirect that carries our state: the code is exchanged (after the caller returns),
    // a refusal ends the sign-in. Answers the browser when one is given.
    void take(const Redirect &redirect, QTcpSocket *browser);
    void exchange(const QString &code, QPointer<QTcpSocket> browser);
    void finish(OAuthSignInResult result, QTcpSocket *browser);
    void stopListening();

    OAuthSignInSettings m_settings;
    PkcePair m_pkce;
    QString m_state;
    QString m_redirectUri;
    channels::HttpTimeouts m_timeouts;
    QList<QTcpServer *> m_servers;
    QTimer m_deadline;
    bool m_taken = false; // a code or refusal was taken: every later answer is turned away
    bool m_done = false;
};

} // namespace parcelwick::oauth

Q_DECLARE_METATYPE(parcelwick::oauth::OAuthSignInResult)
