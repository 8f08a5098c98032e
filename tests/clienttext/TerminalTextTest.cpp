/*
 * Checks that text printed to a terminal has its control characters and broken bytes turned into
 * visible escapes, while other characters pass unchanged.
 */
#include "clienttext/TerminalText.h"

#include <gtest/gtest.h>

#include <string>

using namespace parcelwick::clienttext;

TEST(clienttextTerminalText, TerminalTextHasNoControlCharactersLeft)
{
    struct Case {
        const char *what;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", "Zażółć \u00a0ok \\ 😀", "Zażółć \u00a0ok \\ 😀"},
        {"line breaks and tabs", "a\nb\r\tc", "a\\nb\\r\\tc"},
        {"escape sequence, bell, DEL", "\x1b[2Jred\x07\x7f", "\\x1b[2Jred\\x07\\x7f"},
        {"C1 control", "\u009b31m", "\\u009b31m"},
        {"ill-formed bytes", "ok \xff\xc5", "ok \\xff\\xc5"},
        {"character cut short", "\xe2\x82", "\\xe2\\x82"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(terminalSafe(c.text), c.expected);
    }
}
