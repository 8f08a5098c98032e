#pragma once

#include "channels/QueuedMessage.h"
#include "config/SerwerSMSConfig.h"
#include "sms/RESTCustomSMS.h"

#include <memory>

// Delivers one queued SMS through the SerwerSMS gateway and writes one log row about the
// gateway's answer. Settings are read when created and not written back by the destructor;
// the owner saves them.
class TSerwerSMS final : public TRESTCustomSMS {
public:
    // Throws LogDatabaseError when the log cannot be opened.
    explicit TSerwerSMS(const QString &dataFolder, parcelwick::channels::HttpTimeouts timeouts = {},
                        LogContext log = {});
    ~TSerwerSMS() override;

    // deliver() as a Boolean: true when the answer's "success" is true (the literal or the
    // string "true"). A failed exchange or an unusable answer throws ChannelError and writes no
    // log row; a failing log insert throws LogDatabaseError.
    [[nodiscard]] bool SendSMS(const parcelwick::channels::QueuedMessage &AFDMem)
    {
        return deliver(AFDMem).deliveredOrThrow();
    }
    void saveSettings() override { SMSConfig->Save(); }

    TSerwerSMSConfig &smsConfig() { return *SMSConfig; }

    // The "sender" field: the first 9 characters of Nadawca, not trimmed.
    static QString senderField(const QString &nadawca);
    // The gateway's request for text to phone, with the account of config.
    static parcelwick::http::HttpFormRequest request(const TSerwerSMSConfig &config, const QString &phone,
                                                     const QString &text);

protected:
    void FillERRDictionary() override;
    void exchange(const parcelwick::channels::QueuedMessage &AFDMem,
                  parcelwick::channels::AttemptResult &result) override;

private:
    std::unique_ptr<TSerwerSMSConfig> SMSConfig;
};
