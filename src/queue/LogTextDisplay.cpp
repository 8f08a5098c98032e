#include "queue/LogTextDisplay.h"

#include "sms/SmsTexts.h"
#include "smtp/SmtpTexts.h"

#include <QCoreApplication>

namespace parcelwick::queue {

using namespace parcelwick::sms;
using namespace parcelwick::smtp;

namespace {
struct LogTemplate {
    const char *context;
    const QString &text; // "...%1", %1 at its end
    bool promoStatus;    // %1 may begin with a PromoSMS status explanation
};

QString translated(const char *context, const QString &source)
{
    return QCoreApplication::translate(context, source.toUtf8().constData());
}

// part with a PromoSMS status explanation it begins with (followed by a blank, or alone) translated.
QString withPromoExplanation(const QString &part)
{
    for (const auto &[status, explanation] : SmsTexts::PromoStatusExplanations) {
        if (part.startsWith(explanation) && (part.size() == explanation.size() || part.at(explanation.size()) == u' '))
            return translated(SmsTexts::Context, explanation) + part.mid(explanation.size());
    }
    return part;
}
} // namespace

QString displayLogText(const QString &stored)
{
    static const LogTemplate templates[] = {
        {SmtpTexts::Context, SmtpTexts::Sent, false},     {SmtpTexts::Context, SmtpTexts::Failed, false},
        {SmsTexts::Context, SmsTexts::PromoSent, true},   {SmsTexts::Context, SmsTexts::PromoFailed, true},
        {SmsTexts::Context, SmsTexts::SerwerSent, false}, {SmsTexts::Context, SmsTexts::SerwerFailed, false},
    };
    for (const LogTemplate &t : templates) {
        const QStringView head = QStringView(t.text).left(t.text.indexOf(u"%1"));
        if (!stored.startsWith(head))
            continue;
        const QString part = stored.mid(head.size());
        return translated(t.context, t.text).arg(t.promoStatus ? withPromoExplanation(part) : part);
    }
    return stored;
}

} // namespace parcelwick::queue
