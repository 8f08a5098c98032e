/*
 * Tests mail accounts that share one settings file, where [SMTP] is the default account and a
 * section such as [SMTP:home] a named one. Values are written through TMailConfig or straight
 * through IniFile, saved, and read back by new objects, which proves the file and not just the
 * object that wrote it. SmtpAccounts::read draws from that file the account names, the fallback
 * order and the account for a sender.
 */
#include "config/SmtpAccounts.h"
#include "config/ConfigError.h"
#include "config/IniFile.h"
#include "config/MailConfig.h"
#include "config/PasswordProtection.h"

#include "support/Files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parcelwick::config;

using namespace Qt::StringLiterals;

namespace {
QString settingsIn(const QTemporaryDir &dir)
{
    return settingsFilePath(dir.path());
}
} // namespace

// A named account keeps its keys in its own section, its password protected as [SMTP]'s, and
// touches no other section; the keys of accounts and fallbacks are written only once set.
TEST(SmtpAccounts, ANamedAccountKeepsItsKeysInItsOwnSection)
{
    QTemporaryDir dir;
    const QString path = settingsIn(dir);
    {
        TMailConfig main(path);
        main.setSMTPHost(u"smtp.work.example"_s);
        main.Save();
    }
    const QByteArray before = readFile(path);
    EXPECT_FALSE(before.contains("FallbackAccounts"));
    EXPECT_FALSE(before.contains("SMSFallback"));
    EXPECT_FALSE(before.contains("Senders"));
    EXPECT_FALSE(before.contains("RewriteSender"));

    TMailConfig named(path, u"home"_s);
    named.setSMTPHost(u"smtp.home.example"_s);
    named.setSMTPPass(u"hidden"_s);
    named.setSenderEmail(u"me@home.example"_s);
    named.setSenders(u"*@family.example"_s);
    named.Save();

    const IniFile ini(path);
    EXPECT_EQ(ini.value(u"SMTP:home", u"ServerName"), u"smtp.home.example"_s);
    // A missing key becomes an empty string, which isProtectedForm refuses, so the check fails
    // rather than throws.
    EXPECT_TRUE(isProtectedForm(ini.value(u"SMTP:home", u"SMTPPass").value_or(QString())));
    EXPECT_FALSE(ini.value(u"SMTP:home", u"MailChannel").has_value());
    EXPECT_FALSE(ini.value(u"SMTP:home", u"RewriteSender").has_value());
    EXPECT_EQ(ini.value(u"SMTP", u"ServerName"), u"smtp.work.example"_s);
    EXPECT_TRUE(readFile(path).startsWith(before)); // [SMTP:home] only added at the end

    // Account names match without regard to letter case, so HOME opens [SMTP:home].
    const TMailConfig again(path, u"HOME"_s);
    EXPECT_EQ(again.SMTPPass(), u"hidden"_s);
    EXPECT_EQ(again.SMTPHost(), u"smtp.home.example"_s);
    EXPECT_EQ(TMailConfig(path).SMTPHost(), u"smtp.work.example"_s);
}

TEST(SmtpAccounts, NamesSendersAndFallbacksAreReadAsWritten)
{
    QTemporaryDir dir;
    IniFile ini(settingsIn(dir));
    ini.writeString(u"SMTP", u"PersonalEmail", u"me@work.example"_s);
    ini.writeString(u"SMTP:home", u"PersonalEmail", u"me@home.example"_s);
    ini.writeString(u"SMTP:home", u"Senders", u"*@family.example, dad@old.example"_s);
    ini.writeString(u"SMTP:alerts", u"Senders", u"*@monitor.example"_s);
    ini.writeString(u"SMTP:bad name", u"PersonalEmail", u"x@y"_s); // not a name: passed over
    ini.writeString(u"SMTP:default", u"PersonalEmail", u"x@y"_s);  // [SMTP]'s name
    // Commas and blanks both separate. ALERTS takes the spelling of its section, the second alerts
    // is dropped as a duplicate, and nosuch is kept apart among the unknown ones.
    ini.writeString(u"MAILCONF", u"FallbackAccounts", u"ALERTS, nosuch home alerts"_s);
    ini.save();

    const SmtpAccounts accounts = SmtpAccounts::read(settingsIn(dir));
    EXPECT_EQ(accounts.names(), (QStringList{u"home"_s, u"alerts"_s}));
    EXPECT_EQ(accounts.fallbacks(), (QStringList{u"alerts"_s, u"home"_s}));
    EXPECT_EQ(accounts.unknownFallbacks(), QStringList{u"nosuch"_s});
    EXPECT_TRUE(accounts.routing());
    // find answers an empty name for [SMTP] but no value for an unknown account, so the two must
    // not be confused.
    EXPECT_EQ(accounts.find(u"Default"), QString());
    EXPECT_EQ(accounts.find(u"HOME"), u"home"_s);
    EXPECT_FALSE(accounts.find(u"bad name").has_value());

    const struct {
        const char *sender;
        const char *account;
    } cases[] = {{"me@home.example", "home"},   {"me@work.example", ""},
                 {"a@family.example", "home"},  {"a@monitor.example", "alerts"},
                 {"a@sub.monitor.example", ""}, {"", ""},
                 {"DAD@old.example", "home"},   {"x@y", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(accounts.forSender(QString::fromUtf8(c.sender)), QString::fromUtf8(c.account)) << c.sender;

    QTemporaryDir plain;
    IniFile(settingsIn(plain)).save();
    EXPECT_FALSE(SmtpAccounts::read(settingsIn(plain)).routing());
}

// The dialog renames and removes an account by its section.
TEST(SmtpAccounts, ASectionIsRenamedAndRemovedWithItsKeys)
{
    QTemporaryDir dir;
    IniFile ini(settingsIn(dir));
    ini.writeString(u"SMTP:home", u"ServerName", u"a"_s);
    ini.writeString(u"SMTP:work", u"ServerName", u"b"_s);
    ini.writeString(u"Other", u"Key", u"c"_s);
    EXPECT_TRUE(ini.renameSection(u"smtp:HOME", u"SMTP:family"));
    // Renaming onto an existing section throws, so the keys of two accounts do not get merged; a
    // missing source just returns false.
    EXPECT_THROW(ini.renameSection(u"SMTP:family", u"SMTP:work"), ConfigError);
    EXPECT_FALSE(ini.renameSection(u"SMTP:none", u"SMTP:x"));
    EXPECT_TRUE(ini.removeSection(u"SMTP:work"));
    EXPECT_FALSE(ini.removeSection(u"SMTP:work"));
    // The renamed section keeps its place ahead of Other and takes the new spelling.
    EXPECT_EQ(ini.sectionNames(), (QStringList{u"SMTP:family"_s, u"Other"_s}));
    EXPECT_EQ(ini.value(u"SMTP:family", u"ServerName"), u"a"_s);
    EXPECT_EQ(ini.value(u"Other", u"Key"), u"c"_s);
}
