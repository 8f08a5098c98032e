#pragma once

#include "channels/QueuedMessage.h"
#include "config/PromoSMSConfig.h"
#include "sms/RESTCustomSMS.h"

#include <memory>

// Delivers one queued SMS through the PromoSMS gateway and writes one log row about the
// gateway's answer. Settings are read when created and not written back by the destructor;
// the owner saves them.
class TPromoSMS final : public TRESTCustomSMS {
public:
    // Throws LogDatabaseError when the log cannot be opened.
    explicit TPromoSMS(const QString &dataFolder, parcelwick::channels::HttpTimeouts timeouts = {},
                       LogContext log = {});
    ~TPromoSMS() override;

    // deliver() as a Boolean: true when the gateway accepted the message, status "0" or "01"
    // (taken on for later sending). A failed exchange or an unusable answer throws ChannelError
    // and writes no log row; a failing log insert throws LogDatabaseError.
    [[nodiscard]] bool SendSMS(const parcelwick::channels::QueuedMessage &AFDMem)
    {
        return deliver(AFDMem).deliveredOrThrow();
    }
    void saveSettings() override { SMSConfig->Save(); }

    TPromoSMSConfig &smsConfig() { return *SMSConfig; }

    // The "sender" field: the first 11 characters of Nadawca, then without blanks and control
    // characters at either end.
    static QString senderField(const QString &nadawca);
    // The gateway's request for text to recipients, with the account of config.
    static parcelwick::http::HttpFormRequest request(const TPromoSMSConfig &config, const QString &recipients,
                                                     const QString &text);

protected:
    void FillERRDictionary() override;
    // Refusals the gateway will give again: its login status, and the number or the text refused
    // for good, set the failure kind.
    void exchange(const parcelwick::channels::QueuedMessage &AFDMem,
                  parcelwick::channels::AttemptResult &result) override;

private:
    std::unique_ptr<TPromoSMSConfig> SMSConfig;
};
