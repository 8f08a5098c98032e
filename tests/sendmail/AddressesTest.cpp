/*
 * Checks how recipients are taken from address lists and message headers, and how a From: field is
 * put on top of a message. Address text goes straight to parseAddressList(), while whole messages
 * go through headerFields() first, whose result headerRecipients() and hasField() then work on.
 * Failures are reported as text in an error member, with the address list left empty. The tests
 * are tables of inputs and expected results, with each row traced by its text or name.
 */
#include "sendmail/Addresses.h"
#include "sendmail/MessageHeader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace parcelwick::sendmail;

using Addresses = std::vector<std::string>;

TEST(sendmailAddresses, ListsGiveTheirBareAddresses)
{
    // Commas and angle brackets inside quotes or comments do not separate anything, and comments
    // may nest. Quotes around a local part belong to the address and stay, whereas display names,
    // source routes and spaces around '@' and '.' are dropped. Empty entries and "<>" add nothing,
    // a name without a domain is accepted, and ';' also separates addresses outside a group.
    const std::vector<std::pair<std::string, Addresses>> cases = {
        {"a@example.org", {"a@example.org"}},
        {"Ann <ann@example.org>, bob@example.org", {"ann@example.org", "bob@example.org"}},
        {"\"Doe, John\" <jd@example.org>, \"x>y\" <c@example.org>", {"jd@example.org", "c@example.org"}},
        {"ann@example.org (Ann, at work), (a (nested) comment) bob@example.org",
         {"ann@example.org", "bob@example.org"}},
        {"\"john doe\"@example.org, \"a,b\"@example.org", {"\"john doe\"@example.org", "\"a,b\"@example.org"}},
        {"undisclosed-recipients:;", {}},
        {"team: a@example.org, B <b@example.org>; c@example.org, empty group:;",
         {"a@example.org", "b@example.org", "c@example.org"}},
        {"<@relay.example,@r2.example:a@example.org>", {"a@example.org"}},
        {"a @ example . org", {"a@example.org"}},
        {"root", {"root"}},
        {"a@example.org,, ,b@example.org,", {"a@example.org", "b@example.org"}},
        {"a@example.org; b@example.org", {"a@example.org", "b@example.org"}},
        {"=?UTF-8?B?w4VzYQ==?= <asa@example.org>, <>", {"asa@example.org"}},
        {"J\xc3\xb6rg <j\xc3\xb6rg@ex\xc3\xa4mple.org>", {"j\xc3\xb6rg@ex\xc3\xa4mple.org"}},
        {"x@[192.0.2.1]", {"x@[192.0.2.1]"}},
        {"", {}},
    };
    for (const auto &[text, addresses] : cases) {
        SCOPED_TRACE(text);
        const AddressList list = parseAddressList(text);
        // An empty error means success even when no address was found, as for an empty text or an
        // empty group.
        EXPECT_EQ(list.error, "");
        EXPECT_EQ(list.addresses, addresses);
    }
}

TEST(sendmailAddresses, ListsThatCannotBeReadAreRefusedWhole)
{
    // The second text is only a part of the expected message, so several rows leave out the quoted
    // input that the message may also contain.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a@example.org, John Smith john@example.org", "\"John Smith john@example.org\" is not an address"},
        {"\"unclosed@example.org", "a quoted string is not closed"},
        {"a@example.org (unclosed", "a comment is not closed"},
        {"Ann <a@example.org", "a '<' without its '>'"},
        {"a@example.org>", "a '>' without its '<'"},
        {"<a@<b>>", "a '<' inside another"},
        {"a@", "\"a@\" is not an address"},
        {"@example.org", "\"@example.org\" is not an address"},
        {"a@b@example.org", "is not an address"},
        {"<a@example.org> junk", "has more after its '>'"},
        {"a@example.org: b@example.org", "is not a group's name"},
        {"g1: g2: a@example.org;;", "a group inside a group"},
        {"\xff@example.org", "is not UTF-8"},
        {"a\x01@example.org", "a control character"},
        {"\"a\x01\"@example.org", "holds a control character"},
    };
    for (const auto &[text, error] : cases) {
        SCOPED_TRACE(text);
        const AddressList list = parseAddressList(text);
        EXPECT_NE(list.error.find(error), std::string::npos) << list.error;
        EXPECT_TRUE(list.addresses.empty());
    }
}

TEST(sendmailAddresses, RecipientsComeFromTheUnfoldedHeaderOnly)
{
    struct Case {
        const char *name;
        std::string message;
        Addresses addresses;
    };
    // Folding is undone before addresses are read, so the quoted name "Doe, J." survives a line
    // break after its comma. Only the header counts: a "To:" within the Subject value or in the
    // body adds no recipient. A message without a readable header gives an empty list and no
    // error, so a caller that needs recipients has to check for that itself.
    const std::vector<Case> cases = {
        {"folded CR LF fields, any case, obsolete space before ':'",
         "From: ann@example.org\r\nTo: Bob <bob@example.org>,\r\n\t\"Doe,\r\n J.\" <jd@example.org>\r\n"
         "cc : carl@example.org\r\nBCC: hidden@example.org\r\nSubject: To: not@example.org\r\n\r\n"
         "To: body@example.org\r\n",
         {"bob@example.org", "jd@example.org", "carl@example.org", "hidden@example.org"}},
        {"a group, then Bcc",
         "To: undisclosed-recipients:;\nBcc: hidden@example.org\n\nbody\n",
         {"hidden@example.org"}},
        {"no blank line: the first line that is no field ends the header",
         "To: a@example.org\nnot a field\nCc: b@example.org\n",
         {"a@example.org"}},
        {"Bcc folded with a tab before the colon; Resent-* fields are not read",
         "To: a@example.org\nbcc\t :\n b@example.org\nResent-Bcc: r@example.org\nResent-To: s@example.org\n\n",
         {"a@example.org", "b@example.org"}},
        {"a lone CR ends a line, as the server reads it: here the blank line before Bcc",
         "To: a@example.org\r\rBcc: b@example.org\n\n",
         {"a@example.org"}},
        {"no header at all", "hello\nTo: a@example.org\n", {}},
        {"a continuation first", " To: a@example.org\n", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HeaderRecipients recipients = headerRecipients(headerFields(c.message));
        EXPECT_EQ(recipients.error, "");
        EXPECT_EQ(recipients.addresses, c.addresses);
    }

    // The To: field is valid, yet its address is dropped along with the bad Cc: field. The error
    // names the field, so the user can tell which one to correct.
    const HeaderRecipients bad =
        headerRecipients(headerFields("To: a@example.org\nCc: John Smith john@example.org\n\n"));
    EXPECT_EQ(bad.error, "the Cc: field: \"John Smith john@example.org\" is not an address (a name goes before an "
                         "address in angle brackets: \"Name <address>\")");
    EXPECT_TRUE(bad.addresses.empty());

    // Field names match in any case.
    EXPECT_TRUE(hasField(headerFields("Subject: x\nFROM: a@example.org\n\n"), "From"));
    // Here the From: line comes after the blank line and so belongs to the body.
    EXPECT_FALSE(hasField(headerFields("Subject: x\n\nFrom: a@example.org\n"), "From"));
    // The separator line of a mailbox file is no field: its first colon is in the time, and what
    // stands before it is not a field name.
    EXPECT_FALSE(hasField(headerFields("From a@example.org Mon Jan  1 00:00:00 2024\n"), "From"));
}

TEST(sendmailAddresses, AFromFieldGoesOnTopInTheMessagesLineBreaks)
{
    struct Case {
        const char *name;
        std::string message;
        std::string fullName;
        std::string expected;
    };
    // The new line ends the way the message's own lines do, LF or CR LF. When the text has no
    // header, a blank line is added after the field, as the text would otherwise be read as part
    // of the header; a message that already starts with a blank line gets no second one. In a
    // quoted name, both '"' and '\' are escaped with a backslash.
    const std::vector<Case> cases = {
        {"a plain name", "Subject: hi\n\nbody\n", "Cron Daemon",
         "From: Cron Daemon <root@example.org>\nSubject: hi\n\nbody\n"},
        {"no name, CR LF", "Subject: hi\r\n\r\nbody\r\n", "", "From: root@example.org\r\nSubject: hi\r\n\r\nbody\r\n"},
        {"no header: a blank line keeps the text the body", "just text\n", "", "From: root@example.org\n\njust text\n"},
        {"an empty header", "\r\nbody\r\n", "", "From: root@example.org\r\n\r\nbody\r\n"},
        {"specials are quoted", "Subject: x\n", "Doe, \"JD\" \\ Jr.",
         "From: \"Doe, \\\"JD\\\" \\\\ Jr.\" <root@example.org>\nSubject: x\n"},
        {"more than ASCII is encoded", "Subject: x\n", "J\xc3\xb6rg",
         "From: =?UTF-8?B?SsO2cmc=?= <root@example.org>\nSubject: x\n"},
        // 60 bytes: the first word takes 22 characters (44 bytes), never half of one.
        {"a long name is cut between characters and folded", "Subject: x\r\n",
         [] {
             std::string name;
             // Each step adds one two-byte UTF-8 character. 44 bytes become 60 base64 characters,
             // and with the 12 of "=?UTF-8?B?" and "?=" the word has 72. A 23rd character would
             // need 64 and make it 76, over the limit of 75 for an encoded word. The 8 characters
             // left over go into a second word on a folded line.
             for (int i = 0; i < 30; ++i)
                 name += "\xc5\xbc";
             return name;
         }(),
         "From: =?UTF-8?B?xbzFvMW8xbzFvMW8xbzFvMW8xbzFvMW8xbzFvMW8xbzFvMW8xbzFvMW8xbw=?=\r\n"
         " =?UTF-8?B?xbzFvMW8xbzFvMW8xbzFvA==?= <root@example.org>\r\nSubject: x\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // addFromField() changes the message in place, so it works on a copy of the constant row.
        std::string message = c.message;
        addFromField(message, c.fullName, "root@example.org");
        EXPECT_EQ(message, c.expected);
    }
}
