#include "sasl/Sasl.h"
#include "channels/ChannelError.h"
#include "sasl/OtpDictionary.h"
#include "sasl/SaslCram.h"
#include "sasl/SaslDigestMd5.h"
#include "sasl/SaslOtp.h"
#include "sasl/SaslSimple.h"

#include "SaslNames.h"

#include <gtest/gtest.h>

using namespace parcelwick::channels;
using namespace parcelwick::sasl;

using namespace Qt::StringLiterals;

// Expected values come from the RFCs' examples or were computed with /usr/bin/python3's hmac and
// hashlib when the tests were written (the line above each says which).

namespace {

SaslCredentials credentials(const QString &user, const QString &password, const QString &host = u"mail.example.pl"_s)
{
    return SaslCredentials{user, password, host, [] { return QByteArray("fixedcnonce"); }};
}

} // namespace

TEST(SaslSelection, TakesOfferedMechanismsInOurPreferenceOrder)
{
    struct Case {
        QStringList lines;
        QString user;
        QByteArrayList expected;
    };
    const QList<Case> cases = {
        {{u"PIPELINING"_s, u"AUTH PLAIN LOGIN CRAM-MD5"_s}, u"jan"_s, {"PLAIN", "LOGIN", "CRAM-MD5"}},
        {{u"AUTH=LOGIN"_s}, u"jan"_s, {"LOGIN"}},
        {{u"auth cram-sha1 Digest-MD5 otp"_s, u"8BITMIME"_s}, u"jan"_s, {"OTP", "DIGEST-MD5", "CRAM-SHA1"}},
        // Old servers announce both forms; a name offered twice is tried once.
        {{u"AUTH LOGIN PLAIN"_s, u"AUTH=LOGIN PLAIN"_s}, u"jan"_s, {"PLAIN", "LOGIN"}},
        {{u"AUTH\tCRAM-MD5  XOAUTH2 GSSAPI"_s}, u"jan"_s, {"CRAM-MD5"}},
        // Without a user name only DIGEST-MD5 and CRAM-MD5 take part.
        {{u"AUTH PLAIN LOGIN OTP DIGEST-MD5 CRAM-MD5 CRAM-SHA1"_s}, QString(), {"DIGEST-MD5", "CRAM-MD5"}},
    };
    for (const Case &c : cases) {
        const SaslSelection selection = selectSaslMechanisms(c.lines, credentials(c.user, u"pw"_s));
        EXPECT_EQ(mechanismNames(selection), c.expected) << c.lines.join(u" | ").toStdString();
        EXPECT_EQ(selection.problem, SaslSelection::Problem::None);
    }
}

TEST(SaslSelection, TellsNoneOfferedFromNoneReady)
{
    struct Case {
        QStringList lines;
        QString user;
        SaslSelection::Problem problem;
    };
    const QList<Case> cases = {
        // No AUTH line fails even with an empty user name.
        {{u"PIPELINING"_s, u"SIZE 1000"_s}, QString(), SaslSelection::Problem::NoneOffered},
        {{u"AUTH XOAUTH2 GSSAPI"_s}, u"jan"_s, SaslSelection::Problem::NoneOffered},
        // "AUTHX" or an "AUTH" with nothing after it is no AUTH line.
        {{u"AUTHPLAIN"_s, u"AUTH"_s, u"X-AUTH PLAIN"_s}, u"jan"_s, SaslSelection::Problem::NoneOffered},
        {{u"AUTH PLAIN LOGIN"_s}, QString(), SaslSelection::Problem::NoneReady},
        {{u"AUTH OTP CRAM-SHA1"_s}, QString(), SaslSelection::Problem::NoneReady},
    };
    for (const Case &c : cases) {
        const SaslSelection selection = selectSaslMechanisms(c.lines, credentials(c.user, u"pw"_s));
        EXPECT_TRUE(selection.mechanisms.empty());
        EXPECT_EQ(selection.problem, c.problem) << c.lines.join(u" | ").toStdString();
    }
    const QString offered = selectSaslMechanisms({u"AUTH GSSAPI"_s}, credentials(u"jan"_s, {})).errorText();
    const QString notReady = selectSaslMechanisms({u"AUTH LOGIN"_s}, credentials({}, {})).errorText();
    EXPECT_TRUE(offered.contains(u"does not support AUTH"_s)) << offered.toStdString();
    EXPECT_TRUE(offered.contains(u"GSSAPI"_s));
    EXPECT_TRUE(notReady.contains(u"not ready"_s)) << notReady.toStdString();
    EXPECT_TRUE(notReady.contains(u"user name"_s));
}

TEST(SaslPlainLogin, SendCredentialsOnceInTheirOrder)
{
    SaslPlain plain(credentials(u"tim"_s, u"tanstaaftanstaaf"_s));
    EXPECT_EQ(plain.initialResponse(), QByteArray("\0tim\0tanstaaftanstaaf", 21));
    EXPECT_THROW(plain.respond({}), ChannelError);

    // A dialogue that did not send the initial response answers the empty challenge with it.
    SaslPlain late(credentials(u"zażółć"_s, u"gęślą"_s));
    EXPECT_EQ(late.respond({}), '\0' + u"zażółć"_s.toUtf8() + '\0' + u"gęślą"_s.toUtf8());
    EXPECT_THROW(late.respond({}), ChannelError);

    SaslPlain nul(credentials(u"tim"_s, QStringView(u"a\0b", 3).toString()));
    EXPECT_THROW((void)nul.initialResponse(), ChannelError);

    SaslLogin login(credentials(u"tim"_s, u"secret"_s));
    EXPECT_FALSE(login.initialResponse().has_value());
    EXPECT_EQ(login.respond("Username:"), "tim");
    EXPECT_EQ(login.respond("Password:"), "secret");
    EXPECT_THROW(login.respond("Password:"), ChannelError);
}

TEST(SaslCram, AnswersWithTheHmacOfTheChallenge)
{
    const QByteArray challenge = "<1896.697170952@postoffice.reston.mci.net>";
    // RFC 2195, section 2.
    SaslCram md5(QCryptographicHash::Md5, credentials(u"tim"_s, u"tanstaaftanstaaf"_s));
    EXPECT_EQ(md5.respond(challenge), "tim b913a602c7eda7a495b4e6e7334d3890");
    EXPECT_THROW(md5.respond(challenge), ChannelError);
    // /usr/bin/python3: hmac.new(b"tanstaaftanstaaf", challenge, hashlib.sha1).hexdigest()
    SaslCram sha1(QCryptographicHash::Sha1, credentials(u"tim"_s, u"tanstaaftanstaaf"_s));
    EXPECT_EQ(sha1.name(), "CRAM-SHA1");
    EXPECT_EQ(sha1.respond(challenge), "tim 8cb10ed0a8b764ab0e05125dd6eaa295f19b5943");

    SaslCram empty(QCryptographicHash::Md5, credentials(u"tim"_s, u"x"_s));
    EXPECT_THROW(empty.respond({}), ChannelError);
}

TEST(SaslDigestMd5, ReproducesTheRfcExampleAndChecksTheServerProof)
{
    // RFC 2831, section 4 (the IMAP example, password "secret").
    SaslCredentials rfc{u"chris"_s, u"secret"_s, u"elwood.innosoft.com"_s, [] { return QByteArray("OA6MHXh6VqTrRk"); }};
    SaslDigestMd5 mechanism(rfc, "imap");
    const QByteArray response = mechanism.respond(
        R"(realm="elwood.innosoft.com",nonce="OA6MG9tEQGm2hh",qop="auth",algorithm=md5-sess,charset=utf-8)");
    EXPECT_EQ(response, R"(charset=utf-8,username="chris",realm="elwood.innosoft.com",nonce="OA6MG9tEQGm2hh",)"
                        R"(nc=00000001,cnonce="OA6MHXh6VqTrRk",digest-uri="imap/elwood.innosoft.com",)"
                        R"(response=d388dad90d4bbd760a152321f2143af7,qop=auth)");
    EXPECT_EQ(mechanism.respond("rspauth=ea40f60335c427b5527b84dbabcdfffd"), QByteArray());
    EXPECT_THROW(mechanism.respond("rspauth=ea40f60335c427b5527b84dbabcdfffd"), ChannelError);

    SaslDigestMd5 forged(rfc, "imap");
    (void)forged.respond(R"(realm="elwood.innosoft.com",nonce="OA6MG9tEQGm2hh",qop="auth",algorithm=md5-sess)");
    EXPECT_THROW(forged.respond("rspauth=00000000000000000000000000000000"), ChannelError);
}

TEST(SaslDigestMd5, NamesTheSmtpHostAndHashesTextAsTheCharsetSays)
{
    // /usr/bin/python3 hashlib.md5 of A1/A2 as RFC 2831 defines them; no realm offered, so an empty one is
    // hashed and none is sent; no charset, so ISO 8859-1.
    SaslDigestMd5 plain(credentials(u"jan"_s, u"tajne haslo"_s));
    EXPECT_EQ(
        plain.respond(R"(nonce="abc123nonce", qop="auth,auth-int" ,algorithm=MD5-SESS,,maxbuf=65536)"),
        R"(username="jan",nonce="abc123nonce",nc=00000001,cnonce="fixedcnonce",digest-uri="smtp/mail.example.pl",)"
        R"(response=7a7d3b14e9c0c801078599949a526c00,qop=auth)");
    EXPECT_EQ(plain.respond(R"(rspauth="012a8dabcb09ab778479c9764f81ea03")"), QByteArray());

    // With charset=utf-8 a name that fits ISO 8859-1 is hashed in it, a password that does not
    // in UTF-8; the response itself is UTF-8. Several realms: the first is used.
    SaslDigestMd5 utf8(credentials(u"józef"_s, u"hasło€"_s));
    EXPECT_EQ(utf8.respond(R"(realm="example.pl",realm="other",nonce="n0nce",algorithm=md5-sess,charset=utf-8)"),
              "charset=utf-8,username=\"" + u"józef"_s.toUtf8() +
                  R"(",realm="example.pl",nonce="n0nce",nc=00000001,cnonce="fixedcnonce",)"
                  R"(digest-uri="smtp/mail.example.pl",response=834f0c17d28d828d9df009b5b4e6582d,qop=auth)");
    EXPECT_EQ(utf8.respond("rspauth=cc0f8611fe2fe07e23e1f29acd94f504"), QByteArray());

    // Without charset=utf-8 a password beyond ISO 8859-1 cannot be hashed as the server expects.
    SaslDigestMd5 latin1(credentials(u"jan"_s, u"hasło"_s));
    EXPECT_THROW(latin1.respond(R"(nonce="n",algorithm=md5-sess)"), ChannelError);
}

TEST(SaslDigestMd5, RefusesMalformedChallenges)
{
    const QList<QByteArray> challenges = {
        "",
        R"(realm="x",algorithm=md5-sess)",                            // no nonce
        R"(nonce="a")",                                               // no algorithm
        R"(nonce="a",algorithm=md5)",                                 // not md5-sess
        R"(nonce="a",nonce="b",algorithm=md5-sess)",                  // nonce twice
        R"(nonce="a,algorithm=md5-sess)",                             // unterminated quote
        R"(nonce="a",algorithm=md5-sess,qop="auth-conf")",            // no plain authentication
        R"(nonce="a",algorithm=md5-sess,charset=iso-8859-2)",         // unknown charset
        R"(nonce "a",algorithm=md5-sess)",                            // no "="
        R"(nonce="a" x,algorithm=md5-sess)",                          // text after a value
        "nonce=\"" + QByteArray(2100, 'a') + "\",algorithm=md5-sess", // 2048 bytes or more
    };
    for (const QByteArray &challenge : challenges) {
        SaslDigestMd5 mechanism(credentials(u"jan"_s, u"pw"_s));
        EXPECT_THROW(mechanism.respond(challenge), ChannelError) << challenge.left(80).toStdString();
    }
    SaslDigestMd5 noProof(credentials(u"jan"_s, u"pw"_s));
    (void)noProof.respond(R"(nonce="a",algorithm=md5-sess)");
    EXPECT_THROW(noProof.respond("qop=auth"), ChannelError);
}

TEST(Otp, MatchesTheRfc2289TestVectors)
{
    // RFC 2289, appendix C: algorithm, pass phrase, seed, count, hex, six words.
    struct Vector {
        QCryptographicHash::Algorithm algorithm;
        const char *passPhrase;
        const char *seed;
        int count;
        const char *hex;
        const char *words;
    };
    constexpr auto md4 = QCryptographicHash::Md4;
    constexpr auto md5 = QCryptographicHash::Md5;
    constexpr auto sha1 = QCryptographicHash::Sha1;
    const Vector vectors[] = {
        {md4, "This is a test.", "TeSt", 0, "D185 4218 EBBB 0B51", "ROME MUG FRED SCAN LIVE LACE"},
        {md4, "This is a test.", "TeSt", 1, "6347 3EF0 1CD0 B444", "CARD SAD MINI RYE COL KIN"},
        {md4, "This is a test.", "TeSt", 99, "C5E6 1277 6E6C 237A", "NOTE OUT IBIS SINK NAVE MODE"},
        {md4, "AbCdEfGhIjK", "alpha1", 0, "5007 6F47 EB1A DE4E", "AWAY SEN ROOK SALT LICE MAP"},
        {md4, "AbCdEfGhIjK", "alpha1", 1, "65D2 0D19 49B5 F7AB", "CHEW GRIM WU HANG BUCK SAID"},
        {md4, "AbCdEfGhIjK", "alpha1", 99, "D150 C82C CE6F 62D1", "ROIL FREE COG HUNK WAIT COCA"},
        {md4, "OTP's are good", "correct", 0, "849C 79D4 F6F5 5388", "FOOL STEM DONE TOOL BECK NILE"},
        {md4, "OTP's are good", "correct", 1, "8C09 92FB 2508 47B1", "GIST AMOS MOOT AIDS FOOD SEEM"},
        {md4, "OTP's are good", "correct", 99, "3F3B F4B4 145F D74B", "TAG SLOW NOV MIN WOOL KENO"},
        {md5, "This is a test.", "TeSt", 0, "9E87 6134 D904 99DD", "INCH SEA ANNE LONG AHEM TOUR"},
        {md5, "This is a test.", "TeSt", 1, "7965 E054 36F5 029F", "EASE OIL FUM CURE AWRY AVIS"},
        {md5, "This is a test.", "TeSt", 99, "50FE 1962 C496 5880", "BAIL TUFT BITS GANG CHEF THY"},
        {md5, "AbCdEfGhIjK", "alpha1", 0, "8706 6DD9 644B F206", "FULL PEW DOWN ONCE MORT ARC"},
        {md5, "AbCdEfGhIjK", "alpha1", 1, "7CD3 4C10 40AD D14B", "FACT HOOF AT FIST SITE KENT"},
        {md5, "AbCdEfGhIjK", "alpha1", 99, "5AA3 7A81 F212 146C", "BODE HOP JAKE STOW JUT RAP"},
        {md5, "OTP's are good", "correct", 0, "F205 7539 43DE 4CF9", "ULAN NEW ARMY FUSE SUIT EYED"},
        {md5, "OTP's are good", "correct", 1, "DDCD AC95 6F23 4937", "SKIM CULT LOB SLAM POE HOWL"},
        {md5, "OTP's are good", "correct", 99, "B203 E28F A525 BE47", "LONG IVY JULY AJAR BOND LEE"},
        {sha1, "This is a test.", "TeSt", 0, "BB9E 6AE1 979D 8FF4", "MILT VARY MAST OK SEES WENT"},
        {sha1, "This is a test.", "TeSt", 1, "63D9 3663 9734 385B", "CART OTTO HIVE ODE VAT NUT"},
        {sha1, "This is a test.", "TeSt", 99, "87FE C776 8B73 CCF9", "GAFF WAIT SKID GIG SKY EYED"},
        {sha1, "AbCdEfGhIjK", "alpha1", 0, "AD85 F658 EBE3 83C9", "LEST OR HEEL SCOT ROB SUIT"},
        {sha1, "AbCdEfGhIjK", "alpha1", 1, "D07C E229 B5CF 119B", "RITE TAKE GELD COST TUNE RECK"},
        {sha1, "AbCdEfGhIjK", "alpha1", 99, "27BC 7103 5AAF 3DC6", "MAY STAR TIN LYON VEDA STAN"},
        {sha1, "OTP's are good", "correct", 0, "D51F 3E99 BF8E 6F0B", "RUST WELT KICK FELL TAIL FRAU"},
        {sha1, "OTP's are good", "correct", 1, "82AE B52D 9437 74E4", "FLIT DOSE ALSO MEW DRUM DEFY"},
        {sha1, "OTP's are good", "correct", 99, "4F29 6A74 FE15 67EC", "AURA ALOE HURL WING BERG WAIT"},
    };
    for (const Vector &v : vectors) {
        const Otp::Value value = Otp::compute(v.algorithm, v.seed, v.passPhrase, v.count);
        EXPECT_EQ(Otp::toHex(value), v.hex) << v.passPhrase << " " << v.seed << " " << v.count;
        EXPECT_EQ(Otp::toSixWords(value), v.words) << v.passPhrase << " " << v.seed << " " << v.count;
    }
}

// The vectors above read only some of the 2048 words; a slip elsewhere in the table would break
// its order, which the six-word form depends on.
TEST(Otp, DictionaryKeepsTheRfcOrder)
{
    for (int i = 1; i < 2048; ++i) {
        const QByteArray previous = OtpDictionary::word(i - 1);
        const QByteArray current = OtpDictionary::word(i);
        ASSERT_EQ(current.size() <= 3, i < 571) << current.constData();
        if (i != 571) {
            ASSERT_LT(previous, current) << i;
        }
    }
    EXPECT_STREQ(OtpDictionary::word(0), "A");
    EXPECT_STREQ(OtpDictionary::word(571), "ABED");
    EXPECT_STREQ(OtpDictionary::word(2047), "YOKE");
}

TEST(SaslOtp, AnswersTheExtendedChallengeAsInRfc2444)
{
    // The example exchange of RFC 2444: user "tim", pass phrase "This is a test.".
    SaslOtp hex(credentials(u"tim"_s, u"This is a test."_s));
    EXPECT_EQ(hex.initialResponse(), QByteArray("\0tim", 4));
    EXPECT_EQ(hex.respond("otp-md5 499 ke1234 ext"), "hex:5BF0 75D9 959D 036F");
    EXPECT_THROW(hex.respond("otp-md5 498 ke1234 ext"), ChannelError);

    // The same password as words; RFC 2289 vectors give the words of another seed and count.
    SaslOtp words(credentials(u"tim"_s, u"AbCdEfGhIjK"_s), SaslOtp::ResponseForm::Words);
    EXPECT_EQ(words.respond({}), QByteArray("\0tim", 4));
    EXPECT_EQ(words.respond("otp-sha1 99 ALPHA1 ext,hex,word"), "word:MAY STAR TIN LYON VEDA STAN");

    // A server that does not say "ext" gets the six words every OTP server reads.
    SaslOtp plain(credentials(u"tim"_s, u"This is a test."_s));
    (void)plain.initialResponse();
    EXPECT_EQ(plain.respond("otp-md4 1 TeSt"), "CARD SAD MINI RYE COL KIN");
}

TEST(SaslOtp, RefusesMalformedChallenges)
{
    const QList<QByteArray> challenges = {
        "",
        "otp-md5 499",                       // no seed
        "otp-sha256 499 ke1234 ext",         // unknown algorithm
        "otp-md5 -1 ke1234 ext",             // not a count
        "otp-md5 10000 ke1234 ext",          // a count that would hash for long
        "otp-md5 4294967297 ke1234 ext",     // overflow
        "otp-md5 499 ke-1234 ext",           // seed not alphanumeric
        "otp-md5 499 abcdefghijklmnopq ext", // seed over 16 characters
    };
    for (const QByteArray &challenge : challenges) {
        SaslOtp mechanism(credentials(u"tim"_s, u"This is a test."_s));
        (void)mechanism.initialResponse();
        EXPECT_THROW(mechanism.respond(challenge), ChannelError) << challenge.toStdString();
    }
    // A challenge before the user name was sent cannot be answered.
    SaslOtp early(credentials(u"tim"_s, u"This is a test."_s));
    EXPECT_THROW(early.respond("otp-md5 499 ke1234 ext"), ChannelError);
}
