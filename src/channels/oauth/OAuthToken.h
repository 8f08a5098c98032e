#pragma once

#include "channels/ChannelError.h"
#include "channels/Timeouts.h"
#include "http/HttpFormPost.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QUrl;
class TMailConfig;

namespace parcelwick::oauth {

// Where the OAuth 2.0 access token of the SMTP account comes from: the [SMTP] OAuth2* settings
// with the provider's preset applied.
struct OAuthTokenSettings {
    QString tokenUrl;
    QString clientId;
    QString clientSecret; // sent only when set
    QString refreshToken;
    QString scope; // sent only when set
    // When set the token comes from this command alone, and the rest is unused.
    QString tokenCommand;

    // Read from the settings. Throws ChannelError for an OAuth2Provider we do not know.
    static OAuthTokenSettings fromConfig(const TMailConfig &config);
};

struct OAuthTokenLimits {
    channels::HttpTimeouts http; // the token request
    int commandMs = 60000;       // the token command, from start to exit
};

struct OAuthToken {
    QString accessToken;
    bool fromCache = false; // kept from an earlier request rather than fetched now
    // The provider replaced the refresh token: the caller saves this one in its place.
    std::optional<QString> rotatedRefreshToken;
};

// Gets access tokens and keeps them in memory. Error texts (ChannelError) never hold the access
// token, the refresh token or the client secret; what a provider or a command says is quoted
// with anything that looks like a token hidden.
class OAuthTokenSource {
public:
    using Clock = std::function<qint64()>; // milliseconds of a clock that never goes back

    // An empty clock is the system's monotonic clock; tests set their own.
    explicit OAuthTokenSource(Clock clock = {});
    // The one the senders share: a token outlives the sender that fetched it.
    static OAuthTokenSource &processWide();

    // With a token command: runs it (no shell, see splitTokenCommand()) within limits.commandMs
    // and returns the first line it prints; such a token is never kept. Otherwise the token kept
    // for the token URL, client ID, scope and refresh token while it has more than a minute
    // left, or a new one by the refresh grant (RFC 6749 section 6), posted over https (http only
    // to a loopback host) and then kept. A refresh token the provider replaces is handed back and
    // used from then on in this process, also when the caller could not save it. Throws
    // ChannelError: a setting missing, a URL refused, the request failing or refused (kind
    // AccountUnusable for invalid_grant and invalid_client, which no retry heals: the provider, not
    // the mail server, refuses; the text of invalid_grant says to sign in again), an answer without
    // a usable token, the command failing or too slow.
    [[nodiscard]] OAuthToken obtain(const OAuthTokenSettings &settings, const OAuthTokenLimits &limits);

    // Drops the token kept for these settings (a server refused it), so the next obtain()
    // fetches a fresh one.
    void forget(const OAuthTokenSettings &settings);
    void clear();

private:
    struct Kept {
        QString accessToken;
        qint64 usableUntilMs = 0;
    };
    // The settings with the newest refresh token this process knows; rotated tells whether it differs.
    OAuthTokenSettings newest(const OAuthTokenSettings &settings, std::optional<QString> &rotated) const;

    Clock m_clock;
    mutable QMutex m_mutex;
    QHash<QByteArray, Kept> m_tokens;
    QHash<QByteArray, QString> m_successors; // key of a replaced refresh token -> the one that replaced it
};

// The words of OAuth2TokenCommand; the first names the program (looked up in PATH when it holds
// no "/"). No shell is involved: words are separated by blanks; '...' takes everything up to the
// next ' as it stands; "..." likewise, except that \" and \\ in it stand for " and \; outside
// quotes a backslash takes the next character as it stands. Quoted parts and the text around
// them form one word ('' alone gives an empty word). Throws ChannelError for an unterminated
// quote, a backslash at the end, or no words at all.
[[nodiscard]] QStringList splitTokenCommand(const QString &command);

// What a token endpoint grants (RFC 6749 section 5.1).
struct OAuthGrant {
    QString accessToken; // a bearer token: isBearerTokenText() holds
    std::optional<qint64> expiresInSeconds;
    QString refreshToken; // empty when the endpoint gave none (or kept the old one)
};

// The token endpoint's own refusal: an answer with an "error" member (RFC 6749 section 5.2).
class OAuthRefusal : public channels::ChannelError {
public:
    OAuthRefusal(const QString &text, channels::ChannelError::Kind kind, QString error)
        : channels::ChannelError(text, kind)
        , m_error(std::move(error))
    {
    }
    const QString &error() const { return m_error; } // "invalid_grant", ...

private:
    QString m_error;
};

// One request to a token endpoint with these form fields (the grant and the client's
// credentials), as the refresh grant and the sign-in's code exchange send it. Throws ChannelError
// as OAuthTokenSource::obtain() does (OAuthRefusal for the endpoint's refusal); its text never
// holds one of `secrets`.
[[nodiscard]] OAuthGrant requestOAuthTokens(const QUrl &url, const QList<http::FormField> &fields,
                                            const QStringList &secrets, const channels::HttpTimeouts &timeouts);

// The URL of setting (OAuth2TokenURL, OAuth2AuthURL), checked: https, or http to a loopback host.
// Throws ChannelError naming the setting.
[[nodiscard]] QUrl checkedOAuthUrl(const QString &text, const QString &setting);

// text as an OAuth 2.0 error says it: "OAuth 2.0: " in front.
[[nodiscard]] QString oauthError(const QString &text);

// Untrusted text (a provider's error description, a command's complaint) as an error may quote
// it: the secrets we know replaced, and whatever looks like a token hidden (24 or more token
// characters, "/" not among them, with digits and letters of both cases: host names, paths and
// words are kept), then cut and made printable.
[[nodiscard]] QString scrubbedOAuthText(QString text, const QStringList &secrets);

} // namespace parcelwick::oauth
