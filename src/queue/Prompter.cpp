/*
 * Stands in for a user where there is no desktop: reports and questions become lines on standard
 * error, and a question gets its default answer at once.
 */
#include "queue/Prompter.h"

#include <cstdio>

using namespace Qt::StringLiterals;

void printConsoleLine(const QString &title, const QString &text)
{
    // One line per report: line breaks of dialog texts become blanks.
    QString flat = text;
    // The pair goes first, so "a\r\nb" gets one blank; replacing \r and \n singly would leave two.
    flat.replace(u"\r\n"_s, u" "_s).replace(u'\r', u' ').replace(u'\n', u' ');
    const QByteArray line = (title + u": "_s + flat + u'\n').toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

bool ConsolePrompter::askYesNo(const QString &title, const QString &text, Icon, bool defaultYes)
{
    printConsoleLine(title, text + (defaultYes ? u" [answered Yes: no desktop]"_s : u" [answered No: no desktop]"_s));
    return defaultYes;
}

void ConsolePrompter::inform(const QString &title, const QString &text)
{
    printConsoleLine(title, text);
}

void ConsolePrompter::reportError(const QString &title, const QString &text)
{
    printConsoleLine(title, text);
}
