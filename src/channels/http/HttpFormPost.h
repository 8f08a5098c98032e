#pragma once

#include "channels/Timeouts.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

namespace parcelwick::http {

struct FormField {
    QString name;
    QString value;
};

// A form POST with Basic authorization, as the SMS gateways take it.
struct HttpFormRequest {
    QString url; // used as it stands
    QString userName;
    QString password;
    QList<FormField> fields; // sent in this order
    // False sends no Authorization header at all: the credentials travel in the form (an OAuth 2.0
    // token request) and userName and password are unused.
    bool basicAuthorization = true;
};

// An answer of any HTTP status, the body complete.
struct HttpAnswer {
    int status = 0;
    QByteArray reason;
    QByteArray contentType;
    QByteArray body;
};

// What an exchange showed of its last request's connection, for the account's check: whether it
// got as far as sending the request, its TLS and the certificate, and why a certificate was refused.
struct HttpExchangeTrace {
    bool requestSent = false; // the connection (and its TLS) was made and the request went out
    bool answered = false;    // a status line came back
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    bool encrypted = false;
    QString protocol; // "TLS 1.3"
    QString cipher;
    QSslCertificate certificate; // the server's, also one that was refused
    QList<QSslError> sslErrors;  // why the certificate was refused
};

// The largest answer body taken; a gateway's answer is a few hundred bytes.
inline constexpr qint64 MaxAnswerBytes = 4 * 1024 * 1024;
inline constexpr int MaxRedirects = 10;

// "name=value&..." with names and values percent-encoded from UTF-8: everything but letters,
// digits and "-._~" is escaped, a blank as %20.
QByteArray formBody(const QList<FormField> &fields);

// The Authorization value: "Basic " and the Base64 of user name, ":" and password in UTF-8.
QByteArray basicAuthorization(const QString &userName, const QString &password);

// Posts the form as application/x-www-form-urlencoded, Accept preferring JSON, Accept-Charset
// "UTF-8, *;q=0.8", following redirects on the same host that are no less safe (at most
// MaxRedirects; a redirect to another host is an error, so the credentials stay with the
// configured gateway; 307 and 308 send the form again, 301, 302 and 303 ask with GET), with the
// server's certificate verified. Waits serving the event loop (window and D-Bus events go on);
// a quit requested meanwhile does not cut the wait short. Returns the answer whatever its HTTP
// status. Throws ChannelError when there is none: a URL that is not http(s), name resolution,
// connection, TLS, a time-out, a broken transfer, too many redirects, a body above
// MaxAnswerBytes. trace, when given, is filled in as the exchange goes (of its last request).
HttpAnswer postForm(const HttpFormRequest &request, channels::HttpTimeouts timeouts,
                    HttpExchangeTrace *trace = nullptr);

// The body as text: in the charset the content type names, UTF-8 when it names none. Throws
// ChannelError for a charset that cannot be decoded.
QString decodeBody(const QByteArray &body, const QByteArray &contentType);

} // namespace parcelwick::http
