/*
 * Checks the text that the command line prints for a message's status, the queue and the log, as
 * plain lines and as JSON. Each test builds its values in memory, passes them to jsonString,
 * formatStatus, formatQueue or formatLog, and compares the whole result, so key order, separators
 * and the final newline all count. The two forms differ on purpose in places: plain output shows
 * control characters as visible escapes and uses words, while JSON keeps the types and the
 * original keys.
 */
#include "cli/Output.h"

#include <gtest/gtest.h>

#include <string>

using namespace parcelwick::cli;

namespace {
const std::string Replacement = "\xEF\xBF\xBD"; // U+FFFD

// Makes the std::string here, so the tables below can use plain literals for text values.
BusValue text(const char *value)
{
    return {std::string(value)};
}

// Widens to 64 bits here, so the tables can write plain ints for whole numbers.
BusValue number(std::int64_t value)
{
    return {value};
}
} // namespace

TEST(cliOutput, JsonStringsAreEscapedAndRepaired)
{
    struct Case {
        const char *what;
        // A std::string and not a char pointer, because one of the texts holds a NUL byte.
        std::string text;
        std::string expected;
    };
    // The length 6 in "other controls" counts bytes: U+0085 takes two in UTF-8, and without a
    // length the text would stop at the NUL. The stray byte's literal is split because "\xffb"
    // would read the b as another hex digit. In the ill-formed cases, E2 82 is a proper start of a
    // character and gives one replacement, while ED A0 80 and C0 AF can start none, so each byte
    // gives its own.
    const Case cases[] = {
        {"empty", "", R"("")"},
        {"quote and backslash", R"(say "hi" \ /)", R"("say \"hi\" \\ /")"},
        {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other controls", std::string("\x01\x1f\x7f\u0085\0", 6), R"("\u0001\u001f\u007f\u0085\u0000")"},
        {"line separators of JavaScript", "\u2028\u2029", R"("\u2028\u2029")"},
        {"UTF-8 kept", "żółw 😀", "\"żółw 😀\""},
        {"stray byte",
         "a\xff"
         "b",
         "\"a" + Replacement + "b\""},
        // One U+FFFD for each maximal ill-formed part, as Unicode recommends.
        {"character cut short", "\xe2\x82z", "\"" + Replacement + "z\""},
        {"cut at the end", "\xf0\x9f\x98", "\"" + Replacement + "\""},
        {"surrogate", "\xed\xa0\x80", "\"" + Replacement + Replacement + Replacement + "\""},
        {"overlong", "\xc0\xaf", "\"" + Replacement + Replacement + "\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The result includes the surrounding quotes, so an empty text gives two quote characters.
        EXPECT_EQ(jsonString(c.text), c.expected);
    }
}

TEST(cliOutput, StatusShowsKnownKeysInOrderAndOthersAfter)
{
    // The keys are deliberately out of order, so the order of the output must come from the
    // formatter. UINT64_MAX does not fit a signed 64-bit value and so checks that unsigned numbers
    // are kept apart.
    const MessageFields info = {
        {"log_ids", {BusValue::List{number(3), number(7)}}},
        {"hold_reason", text("older than 3 days")},
        {"state", text("held")},
        {"nested", {BusValue::List{{BusValue::List{text("a"), number(1)}}, {true}, {1.5}, {UINT64_MAX}}}},
        {"kind", text("sms")},
        {"recipient", text("+48 600\x1b[0m")},
        {"subject", text("")},
        {"attempts", number(2)},
        {"id", number(999)}, // the ID asked about is the one shown
        {"last_error", text("Gateway: \"busy\"\n")},
        {"queued_at", text("2026-12-16T12:03:04Z")},
        {"held_until", text("2026-12-17T08:00:00Z")},
    };
    // Known keys come first in a fixed order; nested and held_until are not among them and follow
    // in the order given. An outer list is joined by spaces and an inner one gets brackets, as in
    // "[a 1] true". An empty subject keeps its line.
    EXPECT_EQ(formatStatus(41, info, false), "id: 41\n"
                                             "state: held\n"
                                             "kind: sms\n"
                                             "recipient: +48 600\\x1b[0m\n"
                                             "subject: \n"
                                             "attempts: 2\n"
                                             "last_error: Gateway: \"busy\"\\n\n"
                                             "hold_reason: older than 3 days\n"
                                             "queued_at: 2026-12-16T12:03:04Z\n"
                                             "log_ids: 3 7\n"
                                             "nested: [a 1] true 1.5 18446744073709551615\n"
                                             "held_until: 2026-12-17T08:00:00Z\n");
    // JSON uses the same key order, but lists stay arrays and numbers and booleans stay unquoted.
    EXPECT_EQ(formatStatus(41, info, true),
              R"({"id":41,"state":"held","kind":"sms","recipient":"+48 600\u001b[0m","subject":"","attempts":2,)"
              R"("last_error":"Gateway: \"busy\"\n","hold_reason":"older than 3 days",)"
              R"("queued_at":"2026-12-16T12:03:04Z","log_ids":[3,7],)"
              R"("nested":[["a",1],true,1.5,18446744073709551615],"held_until":"2026-12-17T08:00:00Z"})"
              "\n");
    // Keys absent from the answer are left out, not shown as empty.
    EXPECT_EQ(formatStatus(5, {{"state", text("unknown")}}, true), "{\"id\":5,\"state\":\"unknown\"}\n");
}

// A partly delivered message names its recipients in words; once delivered, an earlier attempt's
// error is shown as the last failure, not as the state.
TEST(cliOutput, StatusNamesRecipientsOfAPartlyDeliveredMessage)
{
    const auto text = [](const char *t) { return BusValue{std::string(t)}; };
    const auto list = [](std::vector<BusValue> items) { return BusValue{BusValue::List(std::move(items))}; };
    // Each refused entry is a pair of recipient and reason.
    const MessageFields queued = {
        {"state", text("queued")},
        {"recipient", text("ann@x, bob@x, cy@x")},
        {"delivered_to", list({text("ann@x")})},
        {"refused", list({list({text("bob@x"), text("550 no such user")})})},
        {"waiting_for", list({text("cy@x")})},
        {"last_error", text("450 busy")},
    };
    // A refused pair reads as "bob@x (550 no such user)" and not in the bracketed form of other
    // nested lists. While the message is queued, last_error keeps its name.
    EXPECT_EQ(formatStatus(7, queued, false), "id: 7\nstate: queued\nrecipient: ann@x, bob@x, cy@x\n"
                                              "delivered_to: ann@x\nrefused: bob@x (550 no such user)\n"
                                              "waiting_for: cy@x\nlast_error: 450 busy\n");
    EXPECT_EQ(formatStatus(7, {{"state", text("delivered")}, {"last_error", text("450 busy")}}, false),
              "id: 7\nstate: delivered\nlast_failure: 450 busy\n");
    // The renaming is for the plain form only; JSON still says last_error.
    EXPECT_EQ(formatStatus(7, {{"state", text("delivered")}, {"last_error", text("450 busy")}}, true),
              R"({"id":7,"state":"delivered","last_error":"450 busy"})"
              "\n");
}

TEST(cliOutput, RealNumbersReadBackAsTheSameValue)
{
    struct Case {
        double value;
        std::string plain;
        std::string json;
    };
    // Each number is printed with just enough digits to read back as the same double: 0.1 + 0.2
    // needs 17, since 0.3 is a different double. The sign of -0 survives, and infinity becomes
    // null because JSON has no such number.
    const std::vector<Case> cases = {
        {0.1, "0.1", "0.1"},
        {1.0 / 3, "0.3333333333333333", "0.3333333333333333"},
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        {1e21, "1e+21", "1e+21"},
        {-0.0, "-0", "-0"},
        {123.456, "123.456", "123.456"},
        {1.0 / 0.0, "inf", "null"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plain);
        // The key x is not a known one, so the value takes the general path for other fields.
        EXPECT_EQ(formatStatus(1, {{"x", {c.value}}}, false), "id: 1\nx: " + c.plain + "\n");
        EXPECT_EQ(formatStatus(1, {{"x", {c.value}}}, true), "{\"id\":1,\"x\":" + c.json + "}\n");
    }
}

TEST(cliOutput, QueueAndLogRowsAsLinesOrJson)
{
    // The fields are id, kind code, recipient, subject and attempts.
    const std::vector<ListedMessage> queue = {
        {43, 1, "+48600100200", "", 0},
        {45, 2, "a@example.org", "Report\tQ3", 3},
        {46, 9, "b@x", "ż", 1}, // a kind of a later server
    };
    // The columns are reordered, with attempts before recipient. An empty subject still leaves its
    // tab, so each row has five columns, and a tab inside a subject is escaped so it cannot add a
    // sixth.
    EXPECT_EQ(formatQueue(queue, false), "43\tsms\t0\t+48600100200\t\n"
                                         "45\temail+attachments\t3\ta@example.org\tReport\\tQ3\n"
                                         "46\tunknown\t1\tb@x\tż\n");
    EXPECT_EQ(formatQueue(queue, true),
              R"([{"id":43,"kind":"sms","recipient":"+48600100200","subject":"","attempts":0},)"
              R"({"id":45,"kind":"email+attachments","recipient":"a@example.org","subject":"Report\tQ3","attempts":3},)"
              R"({"id":46,"kind":"unknown","recipient":"b@x","subject":"ż","attempts":1}])"
              "\n");
    EXPECT_EQ(formatQueue({}, false), "");
    // An empty queue prints nothing as lines but must still be a valid array in JSON.
    EXPECT_EQ(formatQueue({}, true), "[]\n");

    const std::vector<LogRecord> log = {
        {1, 41, 1, 1, "16.12.2026 12:03:04", "SMS to +48: gateway\nbusy", "2026-12-16T11:03:04Z"},
        {2, std::nullopt, 0, 0, "16.12.2026 12:05:00", "Mail sent", std::nullopt},
        {3, std::nullopt, std::nullopt, 5, "", "odd \xff", std::nullopt}, // as a damaged file may hold
    };
    // Plain rows put "-" for no message, "?" for no status and the bare number for an unknown
    // kind. The time of the tie is not shown, and the bad byte stays identifiable as \xff.
    EXPECT_EQ(formatLog(log, false), "1\t41\tERR\tsms\t16.12.2026 12:03:04\tSMS to +48: gateway\\nbusy\n"
                                     "2\t-\tOK\tmail\t16.12.2026 12:05:00\tMail sent\n"
                                     "3\t-\t?\t5\t\todd \\xff\n");
    // Here absent values are null and kind 0 is "email", where the lines say "mail". The bad byte
    // becomes U+FFFD, so its value is lost in this form.
    EXPECT_EQ(formatLog(log, true),
              R"([{"id":1,"message_id":41,"status":"error","kind":"sms","date":"16.12.2026 12:03:04",)"
              R"("text":"SMS to +48: gateway\nbusy","at":"2026-12-16T11:03:04Z"},)"
              R"({"id":2,"message_id":null,"status":"ok","kind":"email","date":"16.12.2026 12:05:00",)"
              R"("text":"Mail sent","at":null},)"
              R"({"id":3,"message_id":null,"status":null,"kind":5,"date":"","text":"odd )" +
                  Replacement + R"(","at":null}])" + "\n");
}
