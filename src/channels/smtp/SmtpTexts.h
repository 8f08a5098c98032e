#pragma once

#include <QCoreApplication>
#include <QString>

namespace parcelwick::smtp {

// The texts of the e-mail log rows, in Polish as the log keeps them. They are marked for
// translation under the context "SmtpTexts" for the copy of a log row on standard error; the rows
// themselves are never translated. %1 takes the recipients, or the error.
namespace SmtpTexts {
inline constexpr char Context[] = "SmtpTexts";

inline const QString Sent = QString::fromUtf8(QT_TRANSLATE_NOOP("SmtpTexts", "Poprawnie wysłano e-mail do: %1"));
inline const QString Failed =
    QString::fromUtf8(QT_TRANSLATE_NOOP("SmtpTexts", "Niepowodzenie wysyłki e-mail: ERROR: %1"));
} // namespace SmtpTexts

} // namespace parcelwick::smtp
