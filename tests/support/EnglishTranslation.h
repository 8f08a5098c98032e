#pragma once

#include "translations/Translator.h"

#include <QCoreApplication>
#include <QTranslator>

// The English translation installed on the test's application for as long as this lives, as the
// programs install it outside a Polish locale. Tests that use this link parcelwick_translations.
class EnglishTranslation {
public:
    EnglishTranslation()
        : m_translator(parcelwick::translations::installTranslation(parcelwick::translations::Language::English))
    {
    }
    ~EnglishTranslation()
    {
        if (m_translator)
            QCoreApplication::removeTranslator(m_translator);
        delete m_translator;
    }
    EnglishTranslation(const EnglishTranslation &) = delete;
    EnglishTranslation &operator=(const EnglishTranslation &) = delete;

    bool isInstalled() const { return m_translator != nullptr; }

private:
    QTranslator *m_translator;
};
