/*
 * Reports, prompts and Qt's own messages all end in printConsoleText(), which escapes control
 * characters, adds a priority for the journal and writes to standard error. printConsoleLine()
 * flattens line breaks before that step. printOutput() stands apart: it writes to standard output
 * without escaping. consoleLogLine() only builds its line and leaves the printing to the caller.
 */
#include "presentation/Prompter.h"

#include <algorithm>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace parcelwick::presentation {

using namespace Qt::StringLiterals;

namespace {
bool isControl(char16_t u)
{
    // C1 too: some terminals take U+009B as the start of a sequence, as ESC [.
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}
} // namespace

QString terminalSafe(const QString &text)
{
    // Text without control characters, the usual case, is returned without building a copy.
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return isControl(c.unicode()); }))
        return text;
    QString safe;
    safe.reserve(text.size() + 16);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!isControl(u))
            safe += c;
        else if (u == u'\t')
            safe += u"\\t"_s;
        else if (u == u'\n')
            safe += u"\\n"_s;
        else if (u == u'\r')
            safe += u"\\r"_s;
        else if (u <= 0x7F)
            safe += u"\\x"_s + QString::number(u, 16).rightJustified(2, u'0');
        else
            safe += u"\\u"_s + QString::number(u, 16).rightJustified(4, u'0');
    }
    return safe;
}

void printConsoleLine(const QString &title, const QString &text, Priority priority)
{
    // One line per report: line breaks of dialog texts become blanks.
    QString flat = boundedLogText(text);
    // The pair goes first, or a CR LF would leave two blanks. This has to happen before
    // printConsoleText(), which would write the breaks out as \r and \n.
    flat.replace(u"\r\n"_s, u" "_s).replace(u'\r', u' ').replace(u'\n', u' ');
    printConsoleText(title + u": "_s + flat, priority);
}

void printOutput(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

bool standardErrorIsJournal()
{
    // Asked at each line: standard error may be handed on or replaced while the program runs.
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    // An unset variable has no colon and gives -1; a colon at 0 means the device is absent. For
    // "8:1234" the device is 8 and the inode 1234, and both must match what fstat() reports.
    const qsizetype colon = stream.indexOf(':');
    if (colon <= 0)
        return false;
    bool deviceRead = false;
    bool inodeRead = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceRead);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeRead);
    struct stat status {};
    return deviceRead && inodeRead && ::fstat(STDERR_FILENO, &status) == 0 && status.st_dev == device &&
           status.st_ino == inode;
}

void printConsoleText(const QString &line, Priority priority)
{
    // Every line of the program passes here: what callers and servers put in it never reaches
    // the terminal as an escape sequence.
    QString text = terminalSafe(line) + u'\n';
    // Added after escaping and at the very start, where the journal looks for it: a warning begins
    // with "<4>".
    if (standardErrorIsJournal())
        text.prepend(u"<%1>"_s.arg(int(priority)));
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

void installConsoleMessageHandler()
{
    // Debug and info messages fall through to Notice. qFormatLogMessage() applies Qt's message
    // pattern, so a configured pattern still takes effect.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        const Priority priority = type == QtCriticalMsg || type == QtFatalMsg ? Priority::Error
                                  : type == QtWarningMsg                      ? Priority::Warning
                                                                              : Priority::Notice;
        printConsoleText(qFormatLogMessage(type, context, message), priority);
    });
}

namespace {
constexpr qsizetype MaxConsoleText = 1000;

QString oneLine(const QString &text)
{
    QString flat;
    flat.reserve(std::min(text.size(), MaxConsoleText + 1));
    bool blank = false;
    for (const QChar c : text) {
        // Tested before each character: text that still has characters left once 1000 units are
        // collected gets an ellipsis and ends there.
        if (flat.size() >= MaxConsoleText) {
            flat += u'…';
            break;
        }
        const bool space = c == u'\r' || c == u'\n' || c == u'\t' || c == u' ';
        if (space) {
            // A run of blanks and breaks adds one blank, and leading ones add none; a trailing one
            // is trimmed at the end.
            if (!blank && !flat.isEmpty())
                flat += u' ';
            blank = true;
            continue;
        }
        blank = false;
        const char16_t u = c.unicode();
        flat += (u < 0x20 || (u >= 0x7F && u < 0xA0)) ? QChar(QChar::ReplacementCharacter) : c;
    }
    return flat.trimmed();
}
} // namespace

QString consoleLogLine(const LogEntry &entry, const QString &recipient)
{
    // Any msgType other than 1 is shown as e-mail. Recipient and text are flattened and cut
    // separately, each with its own limit.
    return entry.when.toString(u"yyyy-MM-dd HH:mm:ss"_s) + (entry.msgType == 1 ? u" SMS "_s : u" e-mail "_s) +
           oneLine(recipient) + (entry.status == statOK ? u" OK: "_s : u" ERR: "_s) + oneLine(entry.text);
}

bool ConsolePrompter::askYesNo(const QString &title, const QString &text, Icon, bool defaultYes)
{
    // Returns at once without reading input; the line records which answer was taken.
    printConsoleLine(title, text + (defaultYes ? u" [answered Yes: no desktop]"_s : u" [answered No: no desktop]"_s),
                     Priority::Warning);
    return defaultYes;
}

void ConsolePrompter::inform(const QString &title, const QString &text)
{
    printConsoleLine(title, text);
}

void ConsolePrompter::reportError(const QString &title, const QString &text)
{
    printConsoleLine(title, text, Priority::Error);
}

} // namespace parcelwick::presentation
