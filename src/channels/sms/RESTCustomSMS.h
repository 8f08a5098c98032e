#pragma once

#include "channels/Channel.h"
#include "channels/ChannelError.h"
#include "http/HttpFormPost.h"
#include "http/JsonAnswer.h"
#include "log/ISQLiteLogger.h"

#include <QHash>
#include <QString>

// A gateway's answer object, whatever its HTTP status below 500. Throws ChannelError for a status
// of 500 or above (the status line) and for an answer that is not a JSON object. Untrusted input.
[[nodiscard]] parcelwick::http::JsonAnswer gatewayAnswer(const parcelwick::http::HttpAnswer &answer);

// The first n UTF-16 code units of s, one fewer when the cut would split a surrogate pair.
QString firstCharacters(const QString &s, qsizetype n);

// The common part of the SMS senders: the form POST to a gateway with Basic authorization, the
// reading of its JSON answer, the sender's own log connection, the table of the gateway's status
// explanations, and the attempt with its one log row. A subclass holds its settings, fills the
// request and judges the answer; one object serves one attempt.
class TRESTCustomSMS : public parcelwick::channels::Channel {
public:
    ~TRESTCustomSMS() override;
    TRESTCustomSMS(const TRESTCustomSMS &) = delete;
    TRESTCustomSMS &operator=(const TRESTCustomSMS &) = delete;

    // The subclass's exchange, then one log row of what it judged. A failed exchange or an
    // unusable answer escapes with no log row, and so does a failing log insert.
    [[nodiscard]] parcelwick::channels::AttemptResult deliver(const parcelwick::channels::QueuedMessage &message) final;
    // As one try of a route of gateways: a failed exchange is a failed attempt with its own log
    // row (failedText, with the error's text for %1), and the result says whether another
    // gateway may take the message (no connection, HTTP 5xx, a refused account). When
    // routeLabel is set, the log row names the gateway by it.
    void tryAsRouteStep(const QString &failedText, const QString &routeLabel)
    {
        m_routeFailedText = failedText;
        m_routeLabel = routeLabel;
    }

protected:
    explicit TRESTCustomSMS(parcelwick::channels::HttpTimeouts timeouts);

    // The construction that needs the subclass: its constructor calls this once, after it has
    // read its settings. Opens the log (throws LogDatabaseError), then fills ERRDictionary
    // through the subclass's FillERRDictionary.
    void Create(const QString &dataFolder, LogContext log);
    // Fills ERRDictionary; the base adds nothing.
    virtual void FillERRDictionary();
    // Posts message through Execute() and judges the answer into result: whether the gateway
    // took it, the failure kind of a refusal, the text of the log row. Throws ChannelError for
    // an exchange that fails or an answer that cannot be used.
    virtual void exchange(const parcelwick::channels::QueuedMessage &message,
                          parcelwick::channels::AttemptResult &result) = 0;

    // The request of the current attempt.
    void setRequest(const parcelwick::http::HttpFormRequest &request) { m_request = request; }

    // Posts the request and returns the gateway's answer object, whatever its HTTP status below
    // 500. A gateway that refuses the account (HTTP 401 or 403) makes attempt's failure kind
    // LoginRefused, also when this then throws. Throws ChannelError when there is no answer,
    // for a status of 500 or above (the status line) and for an answer that is not a JSON
    // object. Untrusted input: the answer is bounded in size and parsed without recursion.
    [[nodiscard]] parcelwick::http::JsonAnswer Execute(parcelwick::channels::AttemptResult &attempt);

    // ERRDictionary's explanation of a status, empty when it has none.
    QString explanation(const QString &status) const { return ERRDictionary.value(status); }

    QHash<QString, QString> ERRDictionary;

private:
    SQLiteLoggerRef Logger;
    parcelwick::channels::HttpTimeouts m_timeouts;
    parcelwick::http::HttpFormRequest m_request;
    QString m_routeFailedText; // empty: not a route's step
    QString m_routeLabel;
    bool m_relayFault = false; // of the exchange in progress
};
