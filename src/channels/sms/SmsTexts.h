#pragma once

#include "protocol/LogTexts.h"

#include <QString>

#include <array>
#include <utility>

namespace parcelwick::sms {

// Every user-visible text of the SMS senders: the log rows and the PromoSMS status explanations,
// in Polish as the log keeps them; what a reader sees instead is protocol::displayedLogText()'s.
// %1 takes the placeholder text the sender builds.
namespace SmsTexts {

namespace detail {
inline QString text(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

inline std::array<std::pair<QString, QString>, std::size(protocol::LogTexts::PromoStatuses)> promoExplanations()
{
    std::array<std::pair<QString, QString>, std::size(protocol::LogTexts::PromoStatuses)> explanations;
    for (std::size_t i = 0; i < explanations.size(); ++i) {
        const protocol::LogTexts::PromoStatus &status = protocol::LogTexts::PromoStatuses[i];
        explanations[i] = {text(status.code), text(status.explanation.polish)};
    }
    return explanations;
}
} // namespace detail

inline const QString PromoSent = detail::text(protocol::LogTexts::PromoSent.polish);
inline const QString PromoFailed = detail::text(protocol::LogTexts::PromoFailed.polish);
inline const QString SerwerSent = detail::text(protocol::LogTexts::SerwerSent.polish);
inline const QString SerwerFailed = detail::text(protocol::LogTexts::SerwerFailed.polish);

// PromoSMS status codes, exactly as the gateway writes them, and what they mean (in Polish).
inline const auto PromoStatusExplanations = detail::promoExplanations();
} // namespace SmsTexts

} // namespace parcelwick::sms
