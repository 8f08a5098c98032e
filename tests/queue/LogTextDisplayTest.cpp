#include "queue/LogTextDisplay.h"

#include "support/EnglishTranslation.h"

#include <gtest/gtest.h>

using namespace parcelwick::queue;

using namespace Qt::StringLiterals;

// The console copy of a log row: the senders' Polish texts in the installed language, what they
// hold besides as it is stored, and the stored text itself without a translation.
TEST(LogTextDisplay, TheSendersTextsAreTranslatedAndTheRestIsKept)
{
    struct Case {
        QString stored;
        QString english;
    };
    const Case cases[] = {
        {u"Poprawnie wysłano e-mail do: Ann <ann@example.com> (delivered to ann@example.com; refused for good: "
         u"bob@example.com (550 no such user))"_s,
         u"E-mail sent successfully to: Ann <ann@example.com> (delivered to ann@example.com; refused for good: "
         u"bob@example.com (550 no such user))"_s},
        {u"Niepowodzenie wysyłki e-mail: ERROR: 421 4.7.0 try again later"_s,
         u"E-mail sending failed: ERROR: 421 4.7.0 try again later"_s},
        // A placeholder in what the server wrote stays as it is.
        {u"Niepowodzenie wysyłki e-mail: ERROR: 550 %1 %2 unknown"_s,
         u"E-mail sending failed: ERROR: 550 %1 %2 unknown"_s},
        // The PromoSMS status explanation that follows the leading text is translated too.
        {uR"(Niepowodzenie wysyłki PromoSMS, ERR: Błędny login lub hasło {"response":{"status":400}})"_s,
         uR"(PromoSMS sending failed, ERR: Wrong login or password {"response":{"status":400}})"_s},
        {uR"(PromoSMS - wysłano poprawnie, RET: Wiadomość została przekazana do późniejszej wysyłki {"status":"01"})"_s,
         uR"(PromoSMS - sent successfully, RET: The message was taken on for later sending {"status":"01"})"_s},
        {uR"(Niepowodzenie wysyłki PromoSMS, ERR: {"error":"Nie podano treści"})"_s,
         uR"(PromoSMS sending failed, ERR: {"error":"Nie podano treści"})"_s},
        {uR"(SerwerSMS - wysłano poprawnie, RET: {"success":true})"_s,
         uR"(SerwerSMS - sent successfully, RET: {"success":true})"_s},
        {uR"(Niepowodzenie wysyłki SerwerSMS, ERR: {"success":false})"_s,
         uR"(SerwerSMS sending failed, ERR: {"success":false})"_s},
        // Texts no sender wrote (an error that escaped the channel).
        {u"HTTP 503 Service Unavailable"_s, u"HTTP 503 Service Unavailable"_s},
        {u"Poprawnie"_s, u"Poprawnie"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(displayLogText(c.stored), c.stored);

    const EnglishTranslation english;
    ASSERT_TRUE(english.isInstalled());
    for (const Case &c : cases)
        EXPECT_EQ(displayLogText(c.stored), c.english);
}
