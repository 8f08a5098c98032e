#include "cli/CommandLine.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Suite names carry "cli" so that `ctest -R cli` selects them.

namespace {
QByteArrayList utf8(const QStringList &words)
{
    QByteArrayList bytes;
    for (const QString &word : words)
        bytes << word.toUtf8();
    return bytes;
}

Command parse(const QByteArrayList &arguments, const QByteArray &input = {})
{
    QBuffer buffer;
    buffer.setData(input);
    buffer.open(QIODevice::ReadOnly);
    return parseCommandLine(arguments, buffer);
}

bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}
} // namespace

TEST(cliCommandLine, HelpAndVersionWinOverEverythingElse)
{
    EXPECT_EQ(parse({"--help"}).action, Command::Action::Help);
    EXPECT_EQ(parse({"sms", "-h"}).action, Command::Action::Help);
    EXPECT_EQ(parse({"mail", "--version"}).action, Command::Action::Version);
    EXPECT_TRUE(usageText().contains(u"Exit status"_s));
}

TEST(cliCommandLine, FormsMapToTheirCalls)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(u"plan ą.pdf"_s);
    ASSERT_TRUE(touch(file));

    EXPECT_EQ(parse(utf8({u"sms"_s, u"+48 600"_s, u"ż"_s})).call, (SendCall{u"PutSMS"_s, {u"+48 600"_s, u"ż"_s}}));
    EXPECT_EQ(parse({"mail", "a@x.org", "", ""}).call, (SendCall{u"PutMail"_s, {u"a@x.org"_s, {}, {}}}));
    // Only BODY "-" reads the input; a "-" elsewhere is plain text.
    EXPECT_EQ(parse({"mail", "-", "-", "-"}, "line 1\nżółw\n").call,
              (SendCall{u"PutMail"_s, {u"-"_s, u"-"_s, u"line 1\nżółw\n"_s}}));
    EXPECT_EQ(parse(utf8({u"mail"_s, u"--attach"_s, file, u"a@x.org"_s, u"S"_s, u"B"_s, u"--attach="_s + file})).call,
              (SendCall{u"PutExtMail"_s, {u"a@x.org"_s, u"S"_s, u"B"_s, file + u';' + file}}));

    const Command timed = parse({"--timeout", "5", "sms", "1", "t"});
    EXPECT_EQ(timed.action, Command::Action::Send);
    EXPECT_EQ(timed.timeoutMs, 5000);
}

TEST(cliCommandLine, BadInputIsAUsageErrorNamingTheFault)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(u"a.txt"_s);
    const QString semicolon = dir.filePath(u"a;b.txt"_s);
    const QString longName = dir.filePath(QString(200, u'n'));
    ASSERT_TRUE(touch(file) && touch(semicolon) && touch(longName));
    const QString missing = dir.filePath(u"missing.txt"_s);

    struct Case {
        const char *what;
        QByteArrayList arguments;
        QByteArray input;
        QString expected; // part of the error text
    };
    const Case cases[] = {
        {"nothing", {}, {}, u"no command"_s},
        {"unknown command", {"fax", "1", "t"}, {}, u"unknown command 'fax'"_s},
        {"sms without text", {"sms", "1"}, {}, u"NUMBER and TEXT"_s},
        {"sms with extra word", {"sms", "1", "t", "u"}, {}, u"got 3"_s},
        {"mail without body", {"mail", "a@x.org", "S"}, {}, u"RECIPIENTS, SUBJECT and BODY"_s},
        {"unknown option", {"sms", "1", "-x"}, {}, u"Unknown option"_s},
        {"attach without value", {"mail", "a", "S", "B", "--attach"}, {}, u"--attach"_s},
        {"attach on sms", utf8({u"sms"_s, u"1"_s, u"t"_s, u"--attach"_s, file}), {}, u"mail only"_s},
        {"blank number", {"sms", " ", "t"}, {}, u"NUMBER is empty"_s},
        {"empty recipients", {"mail", "", "S", "B"}, {}, u"RECIPIENTS is empty"_s},
        {"missing attachment", utf8({u"mail"_s, u"a"_s, u"S"_s, u"B"_s, u"--attach"_s, missing}), {}, missing},
        {"directory attachment",
         utf8({u"mail"_s, u"a"_s, u"S"_s, u"B"_s, u"--attach"_s, dir.path()}),
         {},
         u"not a regular file"_s},
        {"separator in path", utf8({u"mail"_s, u"a"_s, u"S"_s, u"B"_s, u"--attach"_s, semicolon}), {}, u"';'"_s},
        {"empty attachment", {"mail", "a", "S", "B", "--attach="}, {}, u"needs a file name"_s},
        // 128 bytes are two-byte characters cut in half by the server otherwise.
        {"long recipients", utf8({u"mail"_s, QString(65, u'ż'), u"S"_s, u"B"_s}), {}, u"130 bytes"_s},
        {"long number", utf8({u"sms"_s, QString(129, u'1'), u"t"_s}), {}, u"at most 128"_s},
        {"long subject", utf8({u"mail"_s, u"a"_s, QString(513, u's'), u"B"_s}), {}, u"at most 512"_s},
        {"long attachment list",
         utf8({u"mail"_s, u"a"_s, u"S"_s, u"B"_s, u"--attach"_s, longName, u"--attach"_s, longName, u"--attach"_s,
               longName, u"--attach"_s, longName, u"--attach"_s, longName}),
         {},
         u"at most 1024"_s},
        {"bad timeout", {"--timeout", "0", "sms", "1", "t"}, {}, u"--timeout"_s},
        {"argument not UTF-8", {"sms", "1", "\xc5\x7a"}, {}, u"argument 3 is not valid UTF-8"_s},
        {"input not UTF-8", {"mail", "a", "S", "-"}, "ok \xff", u"not valid UTF-8"_s},
        {"input cut inside a character", {"mail", "a", "S", "-"}, "ok \xc5", u"not valid UTF-8"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Command command = parse(c.arguments, c.input);
        EXPECT_EQ(command.action, Command::Action::UsageError);
        EXPECT_TRUE(command.error.contains(c.expected)) << command.error.toStdString();
    }
}

TEST(cliCommandLine, UnreadableInputIsAnErrorNotAnEmptyBody)
{
    QBuffer closed; // never opened: reading fails
    const Command command = parseCommandLine({"mail", "a", "S", "-"}, closed);
    EXPECT_EQ(command.action, Command::Action::UsageError);
    EXPECT_TRUE(command.error.contains(u"standard input cannot be read"_s)) << command.error.toStdString();
}
