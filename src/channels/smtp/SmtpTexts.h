#pragma once

#include "protocol/LogTexts.h"

#include <QString>

namespace parcelwick::smtp {

// The texts of the e-mail log rows, in Polish as the log keeps them; what a reader sees instead
// is protocol::displayedLogText()'s. %1 takes the recipients, or the error.
namespace SmtpTexts {
inline const QString Sent = QString::fromUtf8(protocol::LogTexts::MailSent.polish.data(),
                                              qsizetype(protocol::LogTexts::MailSent.polish.size()));
inline const QString Failed = QString::fromUtf8(protocol::LogTexts::MailFailed.polish.data(),
                                                qsizetype(protocol::LogTexts::MailFailed.polish.size()));
} // namespace SmtpTexts

} // namespace parcelwick::smtp
