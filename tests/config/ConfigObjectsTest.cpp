/*
 * Tests the settings objects for mail and the two SMS services, which all share one INI file. An
 * object reads its values when it is constructed or told to Load, is changed through setters and
 * writes only on Save. The tests mostly write a file by hand or save through one object, then read
 * it back through a new object, or through IniFile where the stored form matters. They pin down
 * defaults, key order, number parsing, password protection and what happens when several objects
 * save to the same file. The last test covers the OAuth2 endpoints worked out from a provider name
 * and explicit keys.
 */
#include "config/ConfigError.h"
#include "config/IniFile.h"
#include "config/MailConfig.h"
#include "config/PasswordProtection.h"
#include "config/PromoSMSConfig.h"
#include "config/SerwerSMSConfig.h"

#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

using namespace parcelwick::config;

using namespace Qt::StringLiterals;

namespace {
// The keys of a settings file in the order they stand.
QStringList keysInOrder(const QString &path)
{
    // Reads the raw text instead of using IniFile, so that the order is the one in the file. For
    // "[SMTP]", six characters long, mid(1, 4) gives "SMTP", and a following "ServerPort=587" is
    // listed as "SMTP/ServerPort".
    QStringList keys;
    QString section;
    for (const QString &line : QString::fromUtf8(readFile(path)).split(u'\n')) {
        const QString t = line.trimmed();
        if (t.startsWith(u'['))
            section = t.mid(1, t.size() - 2);
        else if (t.contains(u'='))
            keys << section + u'/' + t.section(u'=', 0, 0).trimmed();
    }
    return keys;
}
} // namespace

// Gives each test a new temporary folder and the path of a settings file that does not exist yet.
// The folder has to be declared before the path, because members are initialised in the order of
// their declaration and the path is built from the folder.
class ConfigObjects : public ::testing::Test {
protected:
    QTemporaryDir dir;
    const QString ini = dir.filePath(u"parcelwick.ini"_s);
};

// The objects save one after the other into the same file, and each must add its keys behind those
// already there. The order of the saves is thus part of the expected list.
TEST_F(ConfigObjects, DefaultsOnAMissingFileAndEveryKeyWrittenInOrder)
{
    {
        TMailConfig mail(ini);
        EXPECT_EQ(mail.MailChannel(), mailNONE);
        EXPECT_EQ(mail.SMSChannel(), smsNONE);
        EXPECT_EQ(mail.SenderName(), u"CorvaneSystem"_s);
        EXPECT_EQ(mail.SMTPPort(), 587);
        EXPECT_FALSE(mail.UseSSL());
        EXPECT_EQ(mail.SSLVersion(), sslvTLSv1);
        EXPECT_FALSE(mail.SMTPAuth());
        EXPECT_TRUE(mail.ShowTrayBaloons());
        EXPECT_TRUE(mail.CAFile().isEmpty() && mail.SenderEmail().isEmpty() && mail.SMTPPass().isEmpty() &&
                    mail.SMTPHost().isEmpty() && mail.SMTPUser().isEmpty() && mail.ExchangeProfile().isEmpty() &&
                    mail.ExchangeProfilePass().isEmpty());
        EXPECT_FALSE(QFile::exists(ini)); // reading writes nothing
        // Nothing was set, yet on a missing file the defaults are written out, which gives the
        // user a complete file to edit.
        mail.Save();
    }
    {
        TPromoSMSConfig promo(ini);
        EXPECT_EQ(promo.RESTServer(), u"https://promosms.com/api/rest/v3_2/sms"_s);
        EXPECT_EQ(promo.TypSMS(), smsEco);
        EXPECT_TRUE(promo.PLReplace());
        EXPECT_TRUE(promo.LongSMS());
        EXPECT_EQ(promo.Nadawca(), u"CorvaneSystem"_s);
        EXPECT_TRUE(promo.UserName().isEmpty() && promo.Password().isEmpty());
        promo.Save();
        TSerwerSMSConfig serwer(ini);
        EXPECT_EQ(serwer.RESTServer(), u"https://api2.serwersms.pl/messages/send_sms"_s);
        EXPECT_EQ(serwer.SMSTyp(), srvEco);
        EXPECT_TRUE(serwer.Login().isEmpty() && serwer.Password().isEmpty() && serwer.Nadawca().isEmpty());
        serwer.Save();
    }
    // The full list also guards against extra keys: the optional ones for OAuth2, TLS and the HELO
    // name must not show up in a file where nobody set them.
    EXPECT_EQ(keysInOrder(ini), (QStringList{u"Baloons/Show"_s,
                                             u"Exchange/ExchangeProfileName"_s,
                                             u"Exchange/ExchangeProfilePassword"_s,
                                             u"SMTP/UserName"_s,
                                             u"SMTP/PersonalEmail"_s,
                                             u"SMTP/SMTPAuth"_s,
                                             u"SMTP/SMTPUser"_s,
                                             u"SMTP/SMTPPass"_s,
                                             u"SMTP/ServerName"_s,
                                             u"SMTP/ServerPort"_s,
                                             u"SMTP/SSL"_s,
                                             u"SMTP/SSLVersion"_s,
                                             u"SMTP/CAFile"_s,
                                             u"MAILCONF/MailChannel"_s,
                                             u"MAILCONF/SMSChannel"_s,
                                             u"PROMOSMS/ServiceAddr"_s,
                                             u"PROMOSMS/UserName"_s,
                                             u"PROMOSMS/Userpass"_s,
                                             u"PROMOSMS/Nadawca"_s,
                                             u"PROMOSMS/TypSMS"_s,
                                             u"PROMOSMS/ReplacePLChars"_s,
                                             u"PROMOSMS/LongSMS"_s,
                                             u"SerwerSMS/Login"_s,
                                             u"SerwerSMS/Pass"_s,
                                             u"SerwerSMS/Nazwa"_s,
                                             u"SerwerSMS/TypSMS"_s,
                                             u"SerwerSMS/ServerAddress"_s}));
    const QString text = QString::fromUtf8(readFile(ini));
    EXPECT_TRUE(text.contains(u"SMTPPass=\n"_s)); // an empty password is stored empty
    EXPECT_TRUE(text.contains(u"ServerPort=587\n"_s));
    EXPECT_TRUE(text.contains(u"Show=1\n"_s));
}

// Covers values a person might type: names in another case, hexadecimal numbers, quotes, numbers
// too large for their field and text where a number belongs.
TEST_F(ConfigObjects, ValuesAreReadByTheFileRules)
{
    ASSERT_TRUE(writeFile(ini, "[smtp]\nServerPort=0x24B\nSSL=2\nSSLVersion=260\nUserName=\"Quoted Name\"\n"
                               "[MailConf]\nmailchannel=257\nSMSChannel=abc\n[Exchange]\nExchangeProfileName=" +
                                   QByteArray(3000, 'x') + "\n"));
    TMailConfig mail(ini);
    // 0x24B is 2*256 + 4*16 + 11 = 587.
    EXPECT_EQ(mail.SMTPPort(), 587);
    // Any number other than 0 counts as true, here 2.
    EXPECT_TRUE(mail.UseSSL());
    EXPECT_EQ(mail.SSLVersion(), sslvTLSv1_1); // 260 keeps its lowest 8 bits
    EXPECT_EQ(mail.SenderName(), u"Quoted Name"_s);
    // 257 keeps its lowest 8 bits as well and becomes 1. The section and key were found although
    // the file spells them MailConf and mailchannel.
    EXPECT_EQ(mail.MailChannel(), mailSMTP);
    // Text that is not a number gives the default.
    EXPECT_EQ(mail.SMSChannel(), smsNONE);
    // The file holds 3000 characters, but a value is read only up to 2047.
    EXPECT_EQ(mail.ExchangeProfile(), QString(2047, u'x'));

    ASSERT_TRUE(writeFile(ini, "[SMTP]\nServerPort=abc\n"));
    // Load reads the file again into the same object, and the port that cannot be parsed falls
    // back to the default.
    mail.Load();
    EXPECT_EQ(mail.SMTPPort(), 587);
}

TEST_F(ConfigObjects, PlainPasswordsAreUsedAsTypedAndStoredProtectedAtTheNextSave)
{
    // Each password key, typed by hand in plain text, beside an SMTP password already protected.
    const QString protectedForm = EncryptPassword(u"Secret"_s);
    // The reading is wrapped in functions because it must happen after the loop has written the
    // file for that case; objects made here would read a file that does not exist yet.
    const struct {
        const char *section;
        const char *key;
        std::function<QString()> readAndSave; // what the owning object read; it saves afterwards
    } cases[] = {
        {"Exchange", "ExchangeProfilePassword",
         [&] {
             TMailConfig mail(ini);
             EXPECT_EQ(mail.SMTPPass(), u"Secret"_s);
             mail.Save();
             // The password is fetched after Save on purpose: protecting it in the file must leave
             // the object's own copy in plain text.
             return mail.ExchangeProfilePass();
         }},
        {"PROMOSMS", "Userpass",
         [&] {
             TPromoSMSConfig promo(ini);
             promo.Save();
             return promo.Password();
         }},
        {"SerwerSMS", "Pass",
         [&] {
             TSerwerSMSConfig serwer(ini);
             serwer.Save();
             return serwer.Password();
         }},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(writeFile(ini, "[" + QByteArray(c.section) + "]\n" + c.key +
                                       "=Plain Word 1\n[SMTP]\nSMTPPass=" + protectedForm.toLatin1() + "\n"));
        EXPECT_EQ(c.readAndSave(), u"Plain Word 1"_s) << c.key;
        // Read through IniFile to see what is really stored, since the settings objects would hand
        // back the decrypted password. A missing key becomes an empty string here and fails the
        // next two checks.
        const QString stored =
            IniFile(ini).value(QString::fromLatin1(c.section), QString::fromLatin1(c.key)).value_or(QString());
        EXPECT_TRUE(isProtectedForm(stored)) << c.key << ' ' << stored.toStdString();
        EXPECT_EQ(DecryptPassword(stored), u"Plain Word 1"_s) << c.key;
        // An unchanged protected password keeps its stored form byte for byte.
        EXPECT_EQ(IniFile(ini).value(u"SMTP", u"SMTPPass"), protectedForm);
    }

    // The SMTP password typed in plain text, as a headless user would.
    ASSERT_TRUE(writeFile(ini, "[SMTP]\nSMTPPass=hunter2\n"));
    {
        TMailConfig mail(ini);
        EXPECT_EQ(mail.SMTPPass(), u"hunter2"_s);
        mail.Save();
    }
    EXPECT_EQ(DecryptPassword(IniFile(ini).value(u"SMTP", u"SMTPPass").value_or(QString())), u"hunter2"_s);

    // A value of upper-case hexadecimal digits is always decrypted, never taken as the password.
    ASSERT_TRUE(writeFile(ini, "[Exchange]\nExchangeProfilePassword=ABCDEF\n[SMTP]\nSMTPPass=ABCDEF\n"));
    TMailConfig again(ini);
    EXPECT_NE(again.ExchangeProfilePass(), u"ABCDEF"_s);
    EXPECT_NE(again.SMTPPass(), u"ABCDEF"_s);
}

// Two objects load the same file and save in turn. Save must write only the values changed through
// that object, or the later save would undo the earlier one.
TEST_F(ConfigObjects, SaveKeepsWhatAnotherObjectSavedSinceAndWritesOnlyChanges)
{
    // A password that this build cannot read (another passphrase): it decrypts to garbage.
    const QByteArray foreignPassword = "4E4E4E4E4E4E4E4E4E4E4E4E4E4E4E4E4E4E4E4E4E4E4E4E";
    ASSERT_TRUE(writeFile(ini, "; hand-written comment\n[SMTP]\nServerPort=0x24B\nSMTPPass=" + foreignPassword +
                                   "\nUnknownKey=kept\n"));
    // Both have to be constructed before either saves, so that the provider still holds the old
    // host and port when its turn comes.
    TMailConfig provider(ini); // e.g. the running program's copy
    TMailConfig dialog(ini);   // e.g. the configuration dialog's copy
    dialog.setSMTPHost(u"mail.example.com"_s);
    dialog.setSMTPPort(465);
    dialog.Save();

    provider.setSenderName(u"Changed here"_s);
    provider.Save(); // must not put back the old host and port

    IniFile file(ini);
    EXPECT_EQ(file.value(u"SMTP", u"ServerName"), u"mail.example.com"_s);
    EXPECT_EQ(file.value(u"SMTP", u"ServerPort"), u"465"_s);
    EXPECT_EQ(file.value(u"SMTP", u"UserName"), u"Changed here"_s);
    // The stored text has to come back exactly. Encrypting the garbage again would replace a
    // password that the build with the right passphrase can still read.
    EXPECT_EQ(file.value(u"SMTP", u"SMTPPass"), QString::fromLatin1(foreignPassword));
    // A key that no settings object knows stays in the file, as does the comment checked below.
    EXPECT_EQ(file.value(u"SMTP", u"UnknownKey"), u"kept"_s);
    EXPECT_TRUE(QString::fromUtf8(readFile(ini)).startsWith(u"; hand-written comment\n"_s));

    // The last writer of a real change wins; a second save of the same values writes nothing new.
    provider.setSMTPPort(2525);
    provider.Save();
    EXPECT_EQ(IniFile(ini).value(u"SMTP", u"ServerPort"), u"2525"_s);
    const QString before = QString::fromUtf8(readFile(ini));
    // The dialog still holds port 465, but it has not changed since its own save, so its second
    // Save must not overwrite 2525.
    provider.Save();
    dialog.Save();
    EXPECT_EQ(QString::fromUtf8(readFile(ini)), before);
}

// A failed Save must keep the change pending: the second call is made without setting the name
// again and still has to write it.
TEST_F(ConfigObjects, FailedSaveThrowsAndIsTriedAgainLater)
{
    // Constructed while the path is still free; the folder that blocks it is made only afterwards,
    // so that writing is what fails.
    TPromoSMSConfig promo(ini);
    promo.setUserName(u"login"_s);
    QDir().mkpath(ini); // a folder where the file should be
    try {
        promo.Save();
        // Reached only when Save did not throw; without this line a silent failure would pass the
        // test.
        ADD_FAILURE() << "saved";
    } catch (const ConfigError &e) {
        EXPECT_EQ(e.text(), u"Unable to write to "_s + ini + u": it is not a regular file (a folder)"_s);
    }
    QDir(ini).removeRecursively();
    promo.Save();
    EXPECT_EQ(IniFile(ini).value(u"PROMOSMS", u"UserName"), u"login"_s);
}

// The OAuth2 keys are optional: they appear in the file once they have been set, and the client
// secret and the refresh token are stored protected like the passwords.
TEST_F(ConfigObjects, OAuth2KeysAreWrittenOnceSetAndTheirSecretsProtected)
{
    {
        TMailConfig mail(ini);
        EXPECT_FALSE(mail.OAuth2Configured());
        mail.setOAuth2Provider(u"microsoft"_s);
        mail.setOAuth2ClientId(u"client-42"_s);
        mail.setOAuth2ClientSecret(u"cs-Plain42"_s);
        mail.setOAuth2RefreshToken(u"rt-Plain42"_s);
        mail.setOAuth2Scope(u"https://outlook.office.com/SMTP.Send"_s);
        mail.setOAuth2TokenCommand(u"pass show mail"_s);
        mail.Save();
    }
    const QStringList keys = keysInOrder(ini);
    // Takes the six keys that follow CAFile, where the optional keys belong. If CAFile were
    // missing, indexOf would give -1 and the slice would start at the first key, so the comparison
    // fails.
    EXPECT_EQ(keys.mid(keys.indexOf(u"SMTP/CAFile"_s) + 1, 6),
              (QStringList{u"SMTP/OAuth2Provider"_s, u"SMTP/OAuth2ClientId"_s, u"SMTP/OAuth2ClientSecret"_s,
                           u"SMTP/OAuth2RefreshToken"_s, u"SMTP/OAuth2Scope"_s, u"SMTP/OAuth2TokenCommand"_s}));
    // Both secrets contain "Plain42", so one search over the whole file shows whether either was
    // written in plain text.
    EXPECT_FALSE(QString::fromUtf8(readFile(ini)).contains(u"Plain42"_s));
    EXPECT_TRUE(isProtectedForm(IniFile(ini).value(u"SMTP", u"OAuth2ClientSecret").value_or(QString())));
    {
        TMailConfig mail(ini);
        EXPECT_TRUE(mail.OAuth2Configured());
        EXPECT_EQ(mail.OAuth2ClientSecret(), u"cs-Plain42"_s);
        EXPECT_EQ(mail.OAuth2RefreshToken(), u"rt-Plain42"_s);
        EXPECT_EQ(mail.OAuth2TokenCommand(), u"pass show mail"_s);
        // A key set once is kept up to date, also when emptied.
        mail.setOAuth2Provider({});
        // The provider and the token command each switch OAuth2 on by themselves, so both have to
        // be emptied before OAuth2Configured can turn false.
        mail.setOAuth2TokenCommand({});
        mail.Save();
    }
    // Compared as an optional: an empty QString means that the key is present with an empty value.
    // Had the key been removed, the result would be nullopt and the check would fail.
    EXPECT_EQ(IniFile(ini).value(u"SMTP", u"OAuth2Provider"), QString());
    EXPECT_FALSE(TMailConfig(ini).OAuth2Configured());
}

// A plain Save leaves these keys out. Once set, they follow CAFile in the fixed order of the list,
// which is not the order in which the setters are called.
TEST_F(ConfigObjects, TlsKeysAreWrittenOnlyOnceSet)
{
    const QStringList tlsKeys{u"SMTP/TLSFingerprint"_s, u"SMTP/InsecureLogin"_s, u"SMTP/TLSCertFile"_s,
                              u"SMTP/TLSKeyFile"_s};
    TMailConfig(ini).Save();
    for (const QString &key : tlsKeys)
        EXPECT_FALSE(keysInOrder(ini).contains(key)) << key.toStdString();
    {
        TMailConfig mail(ini);
        mail.setTLSFingerprint(u"AB:CD"_s);
        mail.setInsecureLogin(true);
        mail.setTLSCertFile(u"/etc/client.pem"_s);
        mail.setTLSKeyFile(u"/etc/client.key"_s);
        mail.Save();
    }
    const QStringList keys = keysInOrder(ini);
    EXPECT_EQ(keys.mid(keys.indexOf(u"SMTP/CAFile"_s) + 1, 4), tlsKeys);
    const TMailConfig mail(ini);
    EXPECT_EQ(mail.TLSFingerprint(), u"AB:CD"_s);
    EXPECT_TRUE(mail.InsecureLogin());
    EXPECT_EQ(mail.TLSCertFile(), u"/etc/client.pem"_s);
    EXPECT_EQ(mail.TLSKeyFile(), u"/etc/client.key"_s);
}

// Like the TLS keys, the name is left out until it is set. Emptying it later keeps the key with no
// value instead of removing it.
TEST_F(ConfigObjects, HeloNameIsWrittenOnlyOnceSetAndThenKept)
{
    TMailConfig(ini).Save();
    EXPECT_FALSE(keysInOrder(ini).contains(u"SMTP/HeloName"_s));
    {
        TMailConfig mail(ini);
        EXPECT_TRUE(mail.HeloName().isEmpty());
        mail.setHeloName(u"mail.client.example"_s);
        mail.Save();
    }
    EXPECT_EQ(TMailConfig(ini).HeloName(), u"mail.client.example"_s);
    {
        TMailConfig mail(ini);
        mail.setHeloName({});
        mail.Save();
    }
    // Emptied, it stays in the file as the user's choice of the automatic name.
    EXPECT_EQ(IniFile(ini).value(u"SMTP", u"HeloName"), QString());
}

TEST_F(ConfigObjects, ARefreshTokenOfAnyLengthSurvivesTheFile)
{
    // Microsoft's refresh tokens run past a thousand characters; their protected form is more than
    // twice as long, beyond the 2047 characters a value is read up to.
    const QString longToken = QString(3000, u'k') + u"-end"_s;
    {
        TMailConfig mail(ini);
        mail.setOAuth2RefreshToken(longToken);
        mail.Save();
    }
    EXPECT_TRUE(IniFile(ini).value(u"SMTP", u"OAuth2RefreshToken.4").has_value());
    EXPECT_EQ(TMailConfig(ini).OAuth2RefreshToken(), longToken);

    // Unchanged, it keeps its stored form; shorter, the pieces left over no longer count.
    const QByteArray stored = readFile(ini);
    {
        TMailConfig mail(ini);
        mail.Save();
        // The whole file is compared, so a Save that changes nothing must leave every piece as it
        // was.
        EXPECT_EQ(readFile(ini), stored);
        mail.setOAuth2RefreshToken(u"short"_s);
        mail.Save();
    }
    // The piece is emptied, not removed. If its old text still counted, it would be joined to the
    // short token and spoil it.
    EXPECT_EQ(IniFile(ini).value(u"SMTP", u"OAuth2RefreshToken.2"), QString());
    EXPECT_EQ(TMailConfig(ini).OAuth2RefreshToken(), u"short"_s);

    // Typed by hand in plain text, it is used as it stands and stored protected at the next save.
    ASSERT_TRUE(writeFile(ini, "[SMTP]\nOAuth2RefreshToken=1//0gTyped\n"));
    {
        TMailConfig mail(ini);
        EXPECT_EQ(mail.OAuth2RefreshToken(), u"1//0gTyped"_s);
        mail.Save();
    }
    // The protected form is recognised by its characters. The typed token contains slashes and
    // lower-case letters, so it is taken as plain text and is protected by the Save above.
    EXPECT_TRUE(isProtectedForm(IniFile(ini).value(u"SMTP", u"OAuth2RefreshToken").value_or(QString())));
    EXPECT_EQ(TMailConfig(ini).OAuth2RefreshToken(), u"1//0gTyped"_s);
}

// A known provider name fills in the endpoints, and an explicit key replaces only its own field.
// The result also says whether the settings are enough to sign in with OAuth2.
TEST_F(ConfigObjects, OAuth2ProviderPresetsGiveWayToExplicitKeys)
{
    struct Case {
        QByteArray keys;
        bool configured;
        TMailConfig::OAuth2Endpoints expected;
    };
    // The provider's name is matched regardless of case, as "Google" shows. With an explicit
    // scope, the microsoft case keeps both preset addresses and loses only the preset scope. A
    // token command alone counts as configured and leaves the endpoints empty.
    const QList<Case> cases = {
        {"OAuth2Provider=Google\n",
         true,
         {u"https://oauth2.googleapis.com/token"_s, u"https://accounts.google.com/o/oauth2/v2/auth"_s,
          u"https://mail.google.com/"_s}},
        {"OAuth2Provider=microsoft\nOAuth2Scope=https://outlook.office.com/SMTP.Send\n",
         true,
         {u"https://login.microsoftonline.com/common/oauth2/v2.0/token"_s,
          u"https://login.microsoftonline.com/common/oauth2/v2.0/authorize"_s,
          u"https://outlook.office.com/SMTP.Send"_s}},
        {"OAuth2Provider=microsoft\n",
         true,
         {u"https://login.microsoftonline.com/common/oauth2/v2.0/token"_s,
          u"https://login.microsoftonline.com/common/oauth2/v2.0/authorize"_s,
          u"https://outlook.office.com/SMTP.Send offline_access"_s}},
        {"OAuth2Provider=custom\nOAuth2TokenURL=https://id.example/token\n",
         true,
         {u"https://id.example/token"_s, {}, {}}},
        {"OAuth2TokenCommand=oauth2-helper\n", true, {}},
        // Without a provider the endpoints alone sign in with nothing.
        {"OAuth2TokenURL=https://id.example/token\n", false, {u"https://id.example/token"_s, {}, {}}},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(writeFile(ini, "[SMTP]\n" + c.keys));
        // A new object for each case, so that no value from the previous file can remain.
        const TMailConfig mail(ini);
        const TMailConfig::OAuth2Endpoints endpoints = mail.OAuth2EffectiveEndpoints();
        EXPECT_EQ(mail.OAuth2Configured(), c.configured) << c.keys.constData();
        EXPECT_EQ(endpoints.tokenUrl, c.expected.tokenUrl) << c.keys.constData();
        EXPECT_EQ(endpoints.authUrl, c.expected.authUrl) << c.keys.constData();
        EXPECT_EQ(endpoints.scope, c.expected.scope) << c.keys.constData();
    }
    // A name without a preset, and an empty one, give no preset at all instead of one with empty
    // addresses.
    EXPECT_FALSE(oauth2ProviderPreset(u"yahoo").has_value());
    EXPECT_FALSE(oauth2ProviderPreset(u"").has_value());
}
