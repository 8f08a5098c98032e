#pragma once

#include "channels/ChannelError.h"
#include "channels/HttpFormPost.h"
#include "channels/JsonAnswer.h"
#include "log/ISQLiteLogger.h"

#include <QHash>
#include <QString>

// The first n UTF-16 code units of s, one fewer when the cut would split a surrogate pair.
QString firstCharacters(const QString &s, qsizetype n);

// The common part of the SMS senders: the form POST to a gateway with Basic authorization, the
// reading of its JSON answer, the sender's own log connection and the table of the gateway's
// status explanations. A subclass holds its settings, fills the request and judges the answer;
// one object serves one attempt.
class TRESTCustomSMS {
public:
    virtual ~TRESTCustomSMS();
    TRESTCustomSMS(const TRESTCustomSMS &) = delete;
    TRESTCustomSMS &operator=(const TRESTCustomSMS &) = delete;

    // True once the gateway has taken the message, also when logging it failed afterwards.
    bool delivered() const { return m_delivered; }
    // What the last refusal says about trying again: the gateway refused the account (HTTP 401
    // or 403, or a login status of its own), refused the number or the text for good, or
    // anything else (Temporary, also after a success).
    ChannelError::Kind failureKind() const { return m_failureKind; }

protected:
    explicit TRESTCustomSMS(HttpTimeouts timeouts);

    // The construction that needs the subclass: its constructor calls this once, after it has
    // read its settings. Opens the log (throws LogDatabaseError), then fills ERRDictionary
    // through the subclass's FillERRDictionary.
    void Create(const QString &dataFolder, LogContext log);
    // Fills ERRDictionary; the base adds nothing.
    virtual void FillERRDictionary();

    // The request of the current attempt.
    void setEndpoint(const QString &url) { m_request.url = url; }
    void setCredentials(const QString &userName, const QString &password);
    void clearParameters() { m_request.fields.clear(); }
    void addParameter(const QString &name, const QString &value) { m_request.fields.append({name, value}); }

    // Posts the request and returns the gateway's answer object, whatever its HTTP status below
    // 500. Throws ChannelError when there is no answer, for a status of 500 or above (the status
    // line) and for an answer that is not a JSON object. Untrusted input: the answer is bounded
    // in size and parsed without recursion.
    [[nodiscard]] JsonAnswer Execute();

    // ERRDictionary's explanation of a status, empty when it has none.
    QString explanation(const QString &status) const { return ERRDictionary.value(status); }
    ISQLiteLogger &logger() const { return *Logger; }
    void markDelivered() { m_delivered = true; }
    void setFailureKind(ChannelError::Kind kind) { m_failureKind = kind; }

    QHash<QString, QString> ERRDictionary;

private:
    SQLiteLoggerRef Logger;
    HttpTimeouts m_timeouts;
    HttpFormRequest m_request;
    bool m_delivered = false;
    ChannelError::Kind m_failureKind = ChannelError::Kind::Temporary;
};
