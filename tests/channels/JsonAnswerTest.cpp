/*
 * Checks the JSON parser used for answers in three ways: the text it writes back, the members it
 * offers for lookup, and the input it refuses. Each test hands a string to JsonAnswer::parseObject
 * and then reads text(), member() or the exception. The written text keeps the whole answer, while
 * lookup by member reaches only two levels down.
 */
#include "http/JsonAnswer.h"
#include "channels/ChannelError.h"

#include <gtest/gtest.h>

using namespace parcelwick::channels;
using namespace parcelwick::http;

using namespace Qt::StringLiterals;

TEST(JsonAnswer, IsWrittenBackCompactlyWithTheEscapesOfTheLog)
{
    struct Case {
        QString in;
        QString out;
    };
    // Numbers are compared as text, so 1.50e3 and a 23-digit integer must not pass through a
    // double, which would change their digits.
    const Case cases[] = {
        // Order of members and the text of numbers as received; no blanks between tokens.
        {u"{ \"z\" : 1.50e3 , \"a\" : [ -0.0 , 1E+2, 12345678901234567890123 ] }"_s,
         u"{\"z\":1.50e3,\"a\":[-0.0,1E+2,12345678901234567890123]}"_s},
        {u"{\"t\":true,\"f\":false,\"n\":null,\"o\":{},\"a\":[],\"s\":\"\"}"_s,
         u"{\"t\":true,\"f\":false,\"n\":null,\"o\":{},\"a\":[],\"s\":\"\"}"_s},
        {u"{\"a\":[1,[2,3],{\"b\":[]}],\"c\":{\"d\":{\"e\":1},\"f\":2}}"_s,
         u"{\"a\":[1,[2,3],{\"b\":[]}],\"c\":{\"d\":{\"e\":1},\"f\":2}}"_s},
        // Short escapes, the solidus, other control characters, DEL as it is, everything above
        // 127 as UTF-16 code units in upper-case hexadecimal; keys alike.
        {u"{\"ł/\":\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u007f\\u00e9€😀\"}"_s,
         u"{\"\\u0142\\/\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0001\x7f\\u00E9\\u20AC\\uD83D\\uDE00\"}"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(JsonAnswer::parseObject(c.in).text(), c.out) << c.in.toStdString();
}

TEST(JsonAnswer, KeepsTwoLevelsOfMembers)
{
    const JsonAnswer answer =
        JsonAnswer::parseObject(uR"({"response":{"status":0,"list":[1],"deep":{"x":1}},"ok":"true","ok":false})"_s);
    // Both members named "ok" stay in the list, so there are three although only two names differ.
    ASSERT_EQ(answer.members().size(), 3);
    const JsonMember *response = answer.member(u"response");
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->kind, JsonKind::Object);
    ASSERT_NE(response->member(u"status"), nullptr);
    EXPECT_EQ(response->member(u"status")->kind, JsonKind::Number);
    EXPECT_EQ(response->member(u"status")->text, u"0"_s);
    EXPECT_EQ(response->member(u"list")->kind, JsonKind::Array);
    EXPECT_EQ(response->member(u"deep")->kind, JsonKind::Object);
    // The member "x" sits on a third level: its parent is known to be an object, but its members
    // are not kept.
    EXPECT_TRUE(response->member(u"deep")->members.isEmpty());
    // The first of two members with one name counts.
    EXPECT_EQ(answer.member(u"ok")->kind, JsonKind::String);
    EXPECT_EQ(answer.member(u"ok")->text, u"true"_s);
    EXPECT_EQ(answer.member(u"missing"), nullptr);
}

TEST(JsonAnswer, AnythingButOneObjectIsAnError)
{
    for (const QString &text : {u""_s, u"  "_s, u"[]"_s, u"\"x\""_s, u"1"_s, u"null"_s, u"{} x"_s, u"{\"a\":"_s,
                                u"<html></html>"_s, u"{\"a\":\"\\ud800\"}"_s}) {
        EXPECT_THROW((void)JsonAnswer::parseObject(text), ChannelError) << text.toStdString();
    }
}

TEST(JsonAnswer, DeepNestingNeedsNoStack)
{
    // One stack frame per level could exhaust the stack at 200000 arrays; the text is already
    // compact, so it must come back unchanged.
    const int depth = 200000;
    const QString text = u"{\"a\":"_s + QString(depth, u'[') + QString(depth, u']') + u'}';
    EXPECT_EQ(JsonAnswer::parseObject(text).text(), text);
}
