#include "mime/AddressList.h"
#include "channels/ChannelError.h"

#include <gtest/gtest.h>

using namespace parcelwick::channels;
using namespace parcelwick::mime;

using namespace Qt::StringLiterals;

namespace {
using List = QList<MailAddress>;

std::string show(const List &list)
{
    QStringList parts;
    for (const MailAddress &a : list)
        parts << u"{"_s % a.name % u"|"_s % a.address % u"}"_s;
    return parts.join(u' ').toStdString();
}
} // namespace

TEST(AddressList, ReadsEntriesInOrder)
{
    struct Case {
        QString text;
        List expected;
    };
    const QList<Case> cases = {
        // Three recipients: bare, named, bare, with a comma and a semicolon between them.
        {u"anna@example.pl, Jan Kowalski <jan@example.pl>; biuro@example.pl"_s,
         {{{}, u"anna@example.pl"_s}, {u"Jan Kowalski"_s, u"jan@example.pl"_s}, {{}, u"biuro@example.pl"_s}}},
        {u"  a@x  "_s, {{{}, u"a@x"_s}}},
        // Empty entries are dropped.
        {u";, a@x,,;b@y;"_s, {{{}, u"a@x"_s}, {{}, u"b@y"_s}}},
        {u""_s, {}},
        {u" ; , "_s, {}},
        // Quoted names keep separators, escapes and blanks; unquoted blanks fold to one.
        {uR"("Kowalski, Jan" <jan@x>; "Nowak; \"Szef\" \\ Adam"  <adam@x>)"_s,
         {{u"Kowalski, Jan"_s, u"jan@x"_s}, {uR"(Nowak; "Szef" \ Adam)"_s, u"adam@x"_s}}},
        {u"Jan    Maria\tKowalski <jm@x>"_s, {{u"Jan Maria Kowalski"_s, u"jm@x"_s}}},
        {uR"(Jan\, Kowalski <jan@x>)"_s, {{u"Jan, Kowalski"_s, u"jan@x"_s}}},
        {u"Zażółć Gęślą <zg@example.pl>"_s, {{u"Zażółć Gęślą"_s, u"zg@example.pl"_s}}},
        // Comments, nested and with escaped parentheses, are dropped wherever they stand.
        {uR"(a@x (Anna (the boss) \) ), Jan (senior) <jan@x (work)>)"_s, {{{}, u"a@x"_s}, {u"Jan"_s, u"jan@x"_s}}},
        // Groups: the name is dropped, ";" closes the group, members follow in order.
        {u"Zespół: a@x, Jan <b@y>; c@z"_s, {{{}, u"a@x"_s}, {u"Jan"_s, u"b@y"_s}, {{}, u"c@z"_s}}},
        {u"undisclosed-recipients:;"_s, {}},
        // Inside angle brackets blanks go, quotes and domain literals stay.
        {uR"(< "john doe"@x >, user@[IPv6:2001:db8::1])"_s,
         {{{}, u"\"john doe\"@x"_s}, {{}, u"user@[IPv6:2001:db8::1]"_s}}},
        // Line breaks between entries are only blanks.
        {u"a@x,\r\n b@y\r\n"_s, {{{}, u"a@x"_s}, {{}, u"b@y"_s}}},
        {u"postmaster"_s, {{{}, u"postmaster"_s}}},
        // A comment inside an address is dropped from it, as RFC 5322 allows.
        {u"b(komentarz)@y.pl"_s, {{{}, u"b@y.pl"_s}}},
        {u"Jan <jan@(dom)example.pl>, c@x(koniec)"_s, {{u"Jan"_s, u"jan@example.pl"_s}, {{}, u"c@x"_s}}},
        {u"< a @ example.pl >"_s, {{{}, u"a@example.pl"_s}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(show(AddressList::parse(c.text)), show(c.expected)) << c.text.toStdString();
}

TEST(AddressList, RefusesWhatIsNoAddressList)
{
    const QStringList texts = {
        // CR, LF or NUL inside an entry would add SMTP commands or header lines.
        u"a@x\r\nRCPT TO:<evil@y>"_s,
        u"<a@x\r\nRSET>"_s,
        u"\"Jan\nBcc: evil@y\" <a@x>"_s,
        u"Jan\r\nKowalski <a@x>"_s,
        // ... also right inside the quotes or escaped at an entry's edge, where trimming the
        // blanks around an entry once let them through.
        u"a@x, \"\nRCPT TO:<evil@y>\" <b@y>"_s,
        u"\"\r\""_s,
        u"a@x\\\r"_s,
        u"\\\nBcc: evil@y <a@x>"_s,
        QStringView(u"a@x\0b", 5).toString(),
        QStringView(u"a@x,\0", 5).toString(),
        // Malformed entries.
        u"\"Jan <a@x>"_s,
        u"Jan (boss <a@x>"_s,
        u"Jan <a@x"_s,
        u"Jan a@x>"_s,
        u"<a@x> <b@y>"_s,
        u"Jan <a@x>: b@y"_s,
        u"Jan Kowalski"_s,
        u"Jan <>"_s,
        u"a@x \\"_s,
        // Two words in angle brackets are no address, not one joined address.
        u"<a@example.com NOTIFY=SUCCESS>"_s,
        u"Jan <jan@x ORCPT=rfc822;b@y>"_s,
    };
    for (const QString &text : texts)
        EXPECT_THROW((void)AddressList::parse(text), ChannelError) << text.toStdString();

    // The error text quotes the list without its line breaks, so the log row stays one line.
    try {
        (void)AddressList::parse(u"a@x\r\nRCPT TO:<evil@y>"_s);
    } catch (const ChannelError &e) {
        EXPECT_FALSE(e.text().contains(u'\r') || e.text().contains(u'\n')) << e.text().toStdString();
        EXPECT_TRUE(e.text().contains(u"a@x\\x0d\\x0aRCPT"_s)) << e.text().toStdString();
    }
}

TEST(AddressList, ReadsTheSenderAsOneMailbox)
{
    struct Case {
        QString name;
        QString email;
        MailAddress expected;
    };
    const QList<Case> cases = {
        {u"Biuro Obsługi"_s, u"biuro@example.pl"_s, {u"Biuro Obsługi"_s, u"biuro@example.pl"_s}},
        {{}, u"biuro@example.pl"_s, {{}, u"biuro@example.pl"_s}},
        // Separators and colons in the name stay in it.
        {u"Kowalski, Jan; Sp. z o.o.: Biuro"_s, u"jan@x"_s, {u"Kowalski, Jan; Sp. z o.o.: Biuro"_s, u"jan@x"_s}},
        {u"\"Firma\" "_s, u"f@x"_s, {u"Firma"_s, u"f@x"_s}},
        // No SenderEmail: the empty reverse path.
        {u"Biuro"_s, {}, {u"Biuro"_s, {}}},
    };
    for (const Case &c : cases) {
        const MailAddress sender = AddressList::parseSender(c.name, c.email);
        EXPECT_EQ(sender.name, c.expected.name) << c.name.toStdString();
        EXPECT_EQ(sender.address, c.expected.address) << c.name.toStdString();
    }
    EXPECT_THROW((void)AddressList::parseSender(u"Jan\r\nBcc: x@y"_s, u"a@x"_s), ChannelError);
    EXPECT_THROW((void)AddressList::parseSender(u"Jan"_s, u"a@x>\r\nRSET"_s), ChannelError);
    EXPECT_THROW((void)AddressList::parseSender(u"Jan <other@x>"_s, u"a@x"_s), ChannelError);
}
