/*
 * Checks the two UTF-8 helpers: one decides whether bytes form valid UTF-8, the other whether a
 * text is empty or holds white space alone.
 */
#include "clienttext/Utf8.h"

#include <gtest/gtest.h>

#include <string>

using namespace parcelwick::clienttext;

TEST(clienttextUtf8, OnlyWellFormedSequencesAreValid)
{
    struct Case {
        const char *what;
        std::string bytes;
        bool valid;
    };
    // Overlong forms spend more bytes than needed: c0 af would decode to U+002F, which fits in one
    // byte. The bytes f4 90 80 80 would give U+110000, one past the last code point. Strings with
    // a NUL inside need their length given, or they would end at it.
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII with NUL", std::string("a\0b", 3), true},
        {"each length at its ends", "\u0080\u07ff\u0800\uffff\U00010000\U0010ffff", true},
        {"last before surrogates, first after", "\ud7ff\ue000", true},
        {"overlong two bytes", "\xc0\xaf", false},
        {"overlong two bytes, highest", "\xc1\xbf", false},
        {"overlong three bytes", "\xe0\x9f\xbf", false},
        {"overlong four bytes", "\xf0\x8f\xbf\xbf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"lead byte beyond F4", "\xf5\x80\x80\x80", false},
        {"continuation without lead", "a\x80", false},
        {"lead followed by ASCII", "\xc5z", false},
        {"cut at the end", "ok \xe2\x82", false},
        {"four-byte lead, three bytes left", "\xf0\x9f\x98", false},
        {"0xFF", "\xff", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
    }
}

TEST(clienttextUtf8, BlankMeansOnlyUnicodeWhiteSpace)
{
    // Empty text counts as blank, so callers need no separate check for it.
    EXPECT_TRUE(isBlank(""));
    EXPECT_TRUE(isBlank(" \t\n\v\f\r\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000"));
    // Zero-width space and NUL are not white space; neither is a letter between blanks.
    const std::string notBlank[] = {"\u200b", std::string(1, '\0'), "\u3000x\u3000", "\u2001\u200b"};
    for (const std::string &text : notBlank)
        EXPECT_FALSE(isBlank(text)) << text;
}
