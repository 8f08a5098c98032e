/*
 * Manages one desktop entry that starts a program at login. entryText() builds the entry around
 * the value execArgument() produces, and writeEntry() stores it. isInAutostart() reads the Exec
 * value back undecoded and compares it with a fresh execArgument() result, so any change to the
 * escaping makes entries written earlier count as foreign wherever their value would differ.
 */
#include "enroller/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace parcelwick::enroller {

using namespace Qt::StringLiterals;

namespace Autostart {

QString entryPath(const QProcessEnvironment &environment)
{
    QString configHome = environment.value(u"XDG_CONFIG_HOME"_s);
    // A relative value is treated like an unset one. HOME from the passed environment wins over
    // the process's own home folder.
    if (configHome.isEmpty() || QDir::isRelativePath(configHome)) {
        const QString home = environment.value(u"HOME"_s);
        configHome = (home.isEmpty() ? QDir::homePath() : home) + u"/.config"_s;
    }
    return configHome + u"/autostart/Parcelwick.desktop"_s;
}

QString execArgument(const QString &argument)
{
    static const QString reserved = u" \t\n\"'\\><~|&;$*?#()`"_s;
    QString value = argument;
    // A single "%" would start a field code such as %f in an Exec value.
    value.replace(u'%', u"%%"_s);
    const bool needsQuotes =
        value.isEmpty() || std::any_of(value.cbegin(), value.cend(), [](QChar c) { return reserved.contains(c); });
    if (needsQuotes) {
        QString quoted;
        // Inside the quotes only these four characters need a backslash; the other reserved ones
        // are covered by the quotes.
        for (const QChar c : value) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        value = u'"' + quoted + u'"';
    }
    // The key file reads the value with its own escapes before the Exec rules apply.
    QString escaped;
    // Backslashes from the quoting step are doubled here, so the order of the two steps matters:
    // /opt/a$b becomes "/opt/a\$b" and then "/opt/a\\$b", quotes included.
    for (const QChar c : value) {
        if (c == u'\\')
            escaped += u"\\\\"_s;
        else if (c == u'\n')
            escaped += u"\\n"_s;
        else if (c == u'\t')
            escaped += u"\\t"_s;
        else if (c == u'\r')
            escaped += u"\\r"_s;
        else
            escaped += c;
    }
    return escaped;
}

QString entryText(const QString &programPath)
{
    return u"[Desktop Entry]\nType=Application\nName=Parcelwick\nExec="_s + execArgument(programPath) + u'\n';
}

QString readExec(const QString &entryPath)
{
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    bool inMainGroup = false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &raw : lines) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(u'[')) {
            // Keys of other groups, such as desktop actions, may also be called Exec and must not
            // be picked up.
            inMainGroup = line == u"[Desktop Entry]"_s;
            continue;
        }
        if (!inMainGroup || !line.startsWith(u"Exec"_s))
            continue;
        // Blanks around "=" do not count; "Exec[de]" and "ExecFoo" are other keys.
        QStringView rest = QStringView(line).sliced(4);
        while (rest.startsWith(u' '))
            rest = rest.sliced(1);
        if (!rest.startsWith(u'='))
            continue;
        rest = rest.sliced(1);
        while (rest.startsWith(u' '))
            rest = rest.sliced(1);
        // The first match wins, with its escapes left in place, as isInAutostart() needs them.
        return rest.toString();
    }
    return {};
}

bool isInAutostart(const QString &entryPath, const QString &programPath)
{
    return QFileInfo::exists(entryPath) && readExec(entryPath) == execArgument(programPath);
}

QString writeEntry(const QString &entryPath, const QString &programPath)
{
    const QString failure = u"Unable to write to %1"_s.arg(entryPath);
    if (!QDir().mkpath(QFileInfo(entryPath).absolutePath()))
        return failure;
    const QByteArray content = entryText(programPath).toUtf8();
    QSaveFile file(entryPath);
    // QSaveFile puts the new content in place only at commit(), so an earlier failure leaves an
    // existing entry as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        return failure;
    return {};
}

QString removeEntry(const QString &entryPath)
{
    QFile file(entryPath);
    // exists() follows links and is false for a dangling one, so links are tested separately;
    // remove() deletes the link, not what it points to.
    if (QFileInfo(entryPath).isSymLink() || file.exists()) {
        if (!file.remove())
            return u"Unable to delete %1"_s.arg(entryPath);
    }
    return {};
}
} // namespace Autostart

} // namespace parcelwick::enroller
