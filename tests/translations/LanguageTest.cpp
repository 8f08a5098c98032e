/*
 * Checks how the language of the program's texts is chosen from environment variables and how the
 * translator for it is installed. The first test hands languageOf an environment it builds itself,
 * so neither the machine's variables nor those set in the test program's main play a part. The
 * second test changes the translation of the whole process, so it looks at the untranslated text
 * first, installs the English one next and takes it out again.
 */
#include "translations/Language.h"
#include "translations/Translator.h"

#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

using namespace parcelwick::translations;

using namespace Qt::StringLiterals;

TEST(Language, TheFirstLocaleVariableThatIsSetDecides)
{
    struct Case {
        QList<std::pair<QString, QString>> variables;
        Language expected;
    };
    const Case cases[] = {
        {{}, Language::English},
        {{{u"LANG"_s, u"pl_PL.UTF-8"_s}}, Language::Polish},
        {{{u"LANG"_s, u"pl"_s}}, Language::Polish},
        {{{u"LANG"_s, u"pl_PL.ISO-8859-2"_s}}, Language::Polish},
        {{{u"LANG"_s, u"C"_s}}, Language::English},
        {{{u"LANG"_s, u"C.UTF-8"_s}}, Language::English},
        {{{u"LANG"_s, u"POSIX"_s}}, Language::English},
        {{{u"LANG"_s, u"en_US.UTF-8"_s}}, Language::English},
        {{{u"LANG"_s, u"plt_XX.UTF-8"_s}}, Language::English}, // a language whose code merely begins with pl
        // LANGUAGE comes first, and of its list the first entry.
        {{{u"LANGUAGE"_s, u"pl"_s}, {u"LANG"_s, u"C.UTF-8"_s}}, Language::Polish},
        {{{u"LANGUAGE"_s, u"pl_PL:en"_s}, {u"LANG"_s, u"C"_s}}, Language::Polish},
        {{{u"LANGUAGE"_s, u"en_GB:pl"_s}, {u"LANG"_s, u"pl_PL.UTF-8"_s}}, Language::English},
        {{{u"LANGUAGE"_s, u":pl"_s}, {u"LANG"_s, u"C.UTF-8"_s}}, Language::Polish},
        // Set but empty counts as unset.
        {{{u"LANGUAGE"_s, QString()}, {u"LC_ALL"_s, QString()}, {u"LANG"_s, u"pl_PL.UTF-8"_s}}, Language::Polish},
        {{{u"LC_ALL"_s, u"C.UTF-8"_s}, {u"LC_MESSAGES"_s, u"pl_PL.UTF-8"_s}, {u"LANG"_s, u"pl_PL.UTF-8"_s}},
         Language::English},
        {{{u"LC_MESSAGES"_s, u"pl_PL.UTF-8"_s}, {u"LANG"_s, u"en_US.UTF-8"_s}}, Language::Polish},
        // Only the messages' category counts.
        {{{u"LC_CTYPE"_s, u"pl_PL.UTF-8"_s}, {u"LANG"_s, u"C.UTF-8"_s}}, Language::English},
    };
    for (const Case &c : cases) {
        QProcessEnvironment environment;
        // The case written out as NAME=value words, since a failure in this loop has nothing else
        // to tell which case it was.
        QStringList shown;
        for (const auto &[name, value] : c.variables) {
            environment.insert(name, value);
            shown << name + u'=' + value;
        }
        EXPECT_EQ(languageOf(environment), c.expected) << shown.join(u' ').toStdString();
    }
}

TEST(Translation, TheEnglishOneIsBuiltInAndPolishNeedsNone)
{
    // Polish is the language of the source texts: there is no translator to install, and
    // translate() hands the source text back.
    EXPECT_EQ(installTranslation(Language::Polish), nullptr);
    EXPECT_EQ(QCoreApplication::translate("TTrayController", "Parcelwick uruchomiony"), u"Parcelwick uruchomiony"_s);

    QTranslator *english = installTranslation(Language::English);
    ASSERT_NE(english, nullptr);
    EXPECT_EQ(QCoreApplication::translate("TTrayController", "Parcelwick uruchomiony"), u"Parcelwick started"_s);
    // The caller owns the translator. Left installed, it would turn the texts of later tests in
    // this process into English.
    QCoreApplication::removeTranslator(english);
    delete english;
}
