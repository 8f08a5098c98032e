/*
 * Holds the password encryption to a table of vectors written by a Python script, in both
 * directions, and has the same script decrypt freshly encrypted values. Encryption with a given
 * nonce is repeatable, so the table can fix whole stored strings; with a drawn nonce the tests
 * compare length, shape and the round trip instead. The stored form is upper-case hex over Base64
 * over the nonce and the encrypted bytes. EncryptPassword and DecryptPassword take no passphrase
 * and work with the build's own.
 */
#include "config/PasswordProtection.h"

#include "support/ProgramRun.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSet>

#include <gtest/gtest.h>

using namespace parcelwick::config;

using namespace Qt::StringLiterals;
using PasswordProtection::decryptWith;
using PasswordProtection::encryptWith;

namespace {
const QString generatorScript = QStringLiteral(PARCELWICK_CONFIG_TESTS_DIR "/password_vectors.py");
const QString vectorsFile = QStringLiteral(PARCELWICK_CONFIG_TESTS_DIR "/password_vectors.tsv");
const QString defaultPassphrase = u"!!QRV]{&%pe4mwbnkdFTarXEZqh"_s;

// One line of password_vectors.tsv, written by password_vectors.py.
struct Vector {
    QString passphrase;
    QString password;
    // Names the cipher path the vector takes: cfb8, cbc or steal. It is compared only as a set, to
    // show that the table reaches all three.
    QString path;
    PasswordProtection::Nonce nonce;
    QString stored;
};

// Returns either the whole table or nothing: an unreadable file, a line without exactly six fields
// or a nonce that is not eight bytes long empties the result. A damaged table thus fails the
// emptiness check in ReadsAndWritesTheIndependentVectors instead of quietly testing fewer vectors.
QList<Vector> readVectors()
{
    QFile file(vectorsFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Vector> vectors;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 6)
            return {};
        Vector v{QString::fromUtf8(fields[0]),
                 QString::fromUtf8(fields[1]),
                 QString::fromUtf8(fields[3]),
                 {},
                 QString::fromLatin1(fields[5])};
        // fromHex skips characters that are not hex digits, so a misspelt nonce comes out short;
        // the size check has to come before the copy into the fixed-size array.
        const QByteArray nonce = QByteArray::fromHex(fields[4]);
        if (nonce.size() != 8)
            return {};
        std::copy(nonce.begin(), nonce.end(), v.nonce.begin());
        vectors << v;
    }
    return vectors;
}

// Isolated mode (-I) makes Python ignore PYTHON* variables and the user's site folder, so the
// tester's own setup does not change the result.
ProgramResult runGenerator(const QStringList &arguments, const QByteArray &input = {})
{
    return runProgram(u"/usr/bin/python3"_s, QStringList{u"-I"_s, generatorScript} + arguments,
                      QProcessEnvironment::systemEnvironment(), input);
}

// Passwords for every path: CFB-8 (1-15 bytes), CBC (16, 32, 48), block stealing in between.
QStringList passwordsOfEveryLength()
{
    QStringList passwords;
    // The pool is 61 ASCII characters, so left(n) gives exactly n bytes up to 48; a pool shorter
    // than 48 would repeat its last length without notice.
    const QString pool = u"Correct horse battery staple: 0123456789 ~!@#$%^&*()_+{}|\"<>?"_s;
    for (int n = 1; n <= 48; ++n)
        passwords << pool.left(n);
    passwords << u"Zażółć gęślą jaźń"_s << u"пароль"_s << u"密码"_s << u"\U0001F511 key"_s;
    return passwords;
}

// Base64 turns each started group of 3 bytes into 4 characters and hex doubles those to 8. With
// the 8-byte nonce, a 5-byte password makes 13 bytes, (13 + 2) / 3 = 5 groups and 40 characters.
qsizetype storedLength(qsizetype utf8Bytes)
{
    return 8 * ((8 + utf8Bytes + 2) / 3);
}
} // namespace

TEST(PasswordProtection, ReadsAndWritesTheIndependentVectors)
{
    const QList<Vector> vectors = readVectors();
    ASSERT_FALSE(vectors.isEmpty()) << "cannot read " << vectorsFile.toStdString();
    QSet<QString> paths;
    bool sixteenCharacterKey = false;
    for (const Vector &v : vectors) {
        SCOPED_TRACE(QString(u"passphrase "_s + v.passphrase + u", password "_s + v.password).toStdString());
        EXPECT_EQ(decryptWith(v.passphrase, v.stored), v.password);
        EXPECT_EQ(encryptWith(v.passphrase, v.password, v.nonce), v.stored);
        paths << v.path;
        sixteenCharacterKey |= v.passphrase.size() == 16;
    }
    EXPECT_EQ(paths, (QSet<QString>{u"cfb8"_s, u"cbc"_s, u"steal"_s}));
    EXPECT_TRUE(sixteenCharacterKey);
}

TEST(PasswordProtection, CommittedVectorsAreWhatTheGeneratorWrites)
{
    QFile file(vectorsFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const ProgramResult run = runGenerator({u"table"_s});
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_EQ(run.standardOutput, QString::fromUtf8(file.readAll()));
}

TEST(PasswordProtection, GeneratorReadsWhatWeWrite)
{
    const QStringList passwords = passwordsOfEveryLength();
    // The last passphrase has 16 characters but 24 bytes in UTF-8, so mixing up the two counts
    // would show.
    for (const QString &passphrase :
         {PasswordProtection::buildPassphrase(), u"Sixteen chars!!!"_s, u"Zażółć gęślą jaź"_s}) {
        SCOPED_TRACE(passphrase.toStdString());
        // The build's passphrase goes through the public functions, the others through the internal ones.
        const bool viaBuildSetting = passphrase == PasswordProtection::buildPassphrase();
        QByteArray input;
        QStringList expected;
        for (const QString &password : passwords) {
            input +=
                (viaBuildSetting ? EncryptPassword(password) : encryptWith(passphrase, password)).toLatin1() + '\n';
            expected << QString::fromLatin1(password.toUtf8().toHex());
        }
        const ProgramResult run = runGenerator({u"decrypt"_s, QString::fromLatin1(passphrase.toUtf8().toHex())}, input);
        ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
        EXPECT_EQ(run.standardOutput.split(u'\n', Qt::SkipEmptyParts), expected);
    }
}

TEST(PasswordProtection, BuildSettingCarriesTheDefaultPassphrase)
{
#ifdef PARCELWICK_DEFAULT_PASSPHRASE_BUILD
    EXPECT_EQ(PasswordProtection::buildPassphrase(), defaultPassphrase);
    for (const Vector &v : readVectors()) {
        if (v.passphrase == defaultPassphrase) {
            EXPECT_EQ(DecryptPassword(v.stored), v.password);
        }
    }
#else
    GTEST_SKIP() << "built with a passphrase of its own";
#endif
}

TEST(PasswordProtection, EmptyPasswordIsTheEmptyString)
{
    // QString treats null and empty as equal, so this does not tell the two apart.
    EXPECT_EQ(EncryptPassword({}), QString());
    EXPECT_EQ(DecryptPassword({}), QString());
}

TEST(PasswordProtection, EveryEncryptionDrawsAFreshNonce)
{
    const QString first = EncryptPassword(u"secret"_s);
    const QString second = EncryptPassword(u"secret"_s);
    EXPECT_NE(first, second);
    EXPECT_EQ(DecryptPassword(first), u"secret"_s);
    EXPECT_EQ(DecryptPassword(second), u"secret"_s);
}

TEST(PasswordProtection, StoredLengthFollowsTheBase64OfNoncePlusBytes)
{
    for (const QString &password : passwordsOfEveryLength()) {
        SCOPED_TRACE(password.toStdString());
        const QString stored = EncryptPassword(password);
        EXPECT_EQ(stored.size(), storedLength(password.toUtf8().size()));
        EXPECT_TRUE(isProtectedForm(stored));
        EXPECT_EQ(DecryptPassword(stored), password);
    }
    EXPECT_EQ(EncryptPassword(u"abcd"_s).size(), 32);
    EXPECT_EQ(EncryptPassword(QString(16, u'x')).size(), 64);
}

TEST(PasswordProtection, LenientDecoding)
{
    const QString passphrase = u"Sixteen chars!!!"_s;
    const QString password = u"Secret-0123456789abc"_s;
    // A fixed nonce gives the same Base64 on each run, so the assertion on it below cannot fail by
    // chance. The 20-byte password and the nonce make 28 bytes, hence 40 Base64 characters and 80
    // hex digits.
    const QString stored = encryptWith(passphrase, password, PasswordProtection::Nonce{1, 2, 3, 4, 5, 6, 7, 8});
    const QString base64 = QString::fromLatin1(QByteArray::fromHex(stored.toLatin1()));
    ASSERT_FALSE(isProtectedForm(base64)) << "pick a nonce whose Base64 is not all upper-case hex";

    struct Case {
        const char *what;
        QString value;
        QString expected;
    };
    // The 22 digits of the first case hold 11 Base64 characters, two whole groups or 6 bytes,
    // which is less than the nonce alone. The appended "xy" follows ten whole groups and the
    // appended 7 is digit 81, so neither completes a group or a byte.
    const Case cases[] = {
        {"hex of fewer than 24 digits holds at most 8 bytes", stored.left(22), {}},
        {"short upper-case hex", u"ABCDEF"_s, {}},
        {"a plain word typed into the file", u"abcd"_s, {}},
        {"eleven characters of non-hex text", u"elevenchars"_s, {}},
        {"Base64 without the hex layer is read directly", base64, password},
        {"a trailing partial Base64 group is ignored", base64 + u"xy"_s, password},
        {"an odd last hex digit is ignored", stored + u"7"_s, password},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decryptWith(passphrase, c.value), c.expected);
    }
    // Lower-case hex is not the hex layer: it is read as Base64 text and gives garbage.
    EXPECT_NE(decryptWith(passphrase, stored.toLower()), password);
    // So is a wrong passphrase: garbage, never an error.
    EXPECT_NE(decryptWith(u"Sixteen chars!!?"_s, stored), password);
}

TEST(PasswordProtection, ArbitraryValuesNeverBreakDecryption)
{
    // Run under the sanitizers, this reaches every length and the "=" and non-alphabet branches.
    QRandomGenerator random(20240611);
    // The seed is fixed, so a failing value returns on the next run. at() picks single UTF-16
    // units, so the last alphabet can split its surrogate pair and feed in lone halves, as well as
    // the null character.
    const QString alphabets[] = {u"0123456789ABCDEF"_s,
                                 u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="_s,
                                 u"=A/+ \t\nżé\U0001F511\u0000"_s};
    for (const QString &alphabet : alphabets) {
        for (int length = 0; length < 200; ++length) {
            QString value;
            for (int i = 0; i < length; ++i)
                value += alphabet.at(random.bounded(alphabet.size()));
            // Whatever the value, the result is text that can be shown and stored again, and
            // the same every time.
            const QString once = DecryptPassword(value);
            EXPECT_TRUE(once.isValidUtf16()) << value.toStdString();
            EXPECT_EQ(DecryptPassword(value), once);
            EXPECT_TRUE(decryptWith(u"Sixteen chars!!!"_s, value).isValidUtf16()) << value.toStdString();
        }
    }
}

// The form is judged by shape alone, so 12345F counts as protected although nothing was encrypted,
// while Secret has an even length but letters outside A to F.
TEST(PasswordProtection, ProtectedFormIsNonEmptyEvenUpperCaseHex)
{
    const std::pair<QString, bool> cases[] = {
        {u""_s, false},    {u"A"_s, false},      {u"0A"_s, true},
        {u"0a"_s, false},  {u"0G"_s, false},     {u"12345F"_s, true},
        {u" 0A"_s, false}, {u"Secret"_s, false}, {EncryptPassword(u"x"_s), true},
    };
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(isProtectedForm(value), expected) << value.toStdString();
}
