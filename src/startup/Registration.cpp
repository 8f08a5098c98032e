/*
 * Writes and removes the files that let a D-Bus bus start the program on demand. The service and
 * interface paths derive from one data root, so unregisterServer() finds what registerServer()
 * wrote only when it is given the same root. Arguments are quoted for the command line first, and
 * the finished line is then escaped for the key file. A failure leaves as StartupError, and files
 * already written or removed by then stay that way.
 */
#include "startup/Registration.h"

#include "core/BusNames.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

using namespace parcelwick::core;

namespace parcelwick::startup {

using namespace Qt::StringLiterals;

namespace Registration {
namespace {
const QString CreateError = u"Error creating system registry entry"_s;
const QString RemoveError = u"Error removing system registry entry"_s;

void writeFile(const QString &path, const QByteArray &content)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw StartupError(CreateError);
    QSaveFile file(path);
    // commit() comes last because QSaveFile writes to a temporary file and puts it in place of
    // path only then; after a failed open or a short write the old file is untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        throw StartupError(CreateError);
}

FileChange removeFile(const QString &path, FileChange::Kind kind)
{
    QFile file(path);
    const bool exists = file.exists();
    if (exists && !file.remove())
        throw StartupError(RemoveError);
    return {path, kind, exists};
}
} // namespace

QString root(bool perUser, const QProcessEnvironment &environment)
{
    if (perUser) {
        const QString dataHome = environment.value(u"XDG_DATA_HOME"_s);
        return dataHome.isEmpty() || QDir::isRelativePath(dataHome) ? QDir::homePath() + u"/.local/share"_s : dataHome;
    }
    // "/opt/share:/usr/share" gives "/opt/share". An unset variable, an empty first entry or a
    // relative one gives the default; later entries are not tried.
    const QString first = environment.value(u"XDG_DATA_DIRS"_s).section(u':', 0, 0);
    return first.isEmpty() || QDir::isRelativePath(first) ? u"/usr/local/share"_s : first;
}

QString serviceFilePath(const QString &root)
{
    return root + u"/dbus-1/services/"_s + Automation::ServiceName + u".service"_s;
}

QString interfaceFilePath(const QString &root, const QString &interfaceName)
{
    return root + u"/dbus-1/interfaces/"_s + interfaceName + u".xml"_s;
}

QString quoteExecArgument(const QString &argument)
{
    // The + refuses an empty argument, which therefore becomes '' and still counts as an argument.
    static const QRegularExpression plain(u"^[A-Za-z0-9_@%+=:,./-]+$"_s);
    if (plain.match(argument).hasMatch())
        return argument;
    QString quoted = argument;
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'.
    quoted.replace(u"'"_s, u"'\\''"_s);
    return u'\'' + quoted + u'\'';
}

QString installedSystemdUnit(const QString &executablePath)
{
    const QString unit = u"parcelwick.service"_s;
    const QDir bin = QFileInfo(executablePath).absoluteDir();
    return QFileInfo::exists(bin.filePath(u"../lib/systemd/user/"_s + unit)) ? unit : QString();
}

QString serviceFileText(const QString &executablePath, const QString &dataFolder, const QString &systemdUnit)
{
    QString exec;
    // Name and value are quoted together: for the folder /home/a b, env gets the one argument
    // 'PARCELWICK_HOME=/home/a b'.
    if (!dataFolder.isEmpty())
        exec = u"/usr/bin/env "_s + quoteExecArgument(u"PARCELWICK_HOME="_s + dataFolder) + u' ';
    exec += quoteExecArgument(executablePath) + u" /automation"_s;
    // The bus daemon reads the value with key-file escapes before it splits the command line.
    exec.replace(u"\\"_s, u"\\\\"_s);
    QString text = u"[D-BUS Service]\nName="_s + Automation::ServiceName + u"\nExec="_s + exec + u'\n';
    if (!systemdUnit.isEmpty())
        text += u"SystemdService="_s + systemdUnit + u'\n';
    return text;
}

QList<FileChange> registerServer(const QString &root, const QString &executablePath, const QString &dataFolder,
                                 const QMap<QString, QByteArray> &interfaces)
{
    // A line break cannot be carried by the key file format.
    if (executablePath.contains(u'\n') || executablePath.contains(u'\r') || dataFolder.contains(u'\n') ||
        dataFolder.contains(u'\r'))
        throw StartupError(CreateError);
    QList<FileChange> written;
    for (auto it = interfaces.begin(); it != interfaces.end(); ++it) {
        writeFile(interfaceFilePath(root, it.key()), it.value());
        written.append({interfaceFilePath(root, it.key()), FileChange::Kind::InterfaceFile});
    }
    const QString unit = dataFolder.isEmpty() ? installedSystemdUnit(executablePath) : QString();
    writeFile(serviceFilePath(root), serviceFileText(executablePath, dataFolder, unit).toUtf8());
    written.append({serviceFilePath(root), FileChange::Kind::ServiceFile});
    return written;
}

QList<FileChange> unregisterServer(const QString &root)
{
    // A braced list is evaluated left to right, so the service file goes first. The interfaces are
    // named here one by one: a further one handed to registerServer() needs its own entry.
    return {removeFile(serviceFilePath(root), FileChange::Kind::ServiceFile),
            removeFile(interfaceFilePath(root, Automation::InterfaceName), FileChange::Kind::InterfaceFile),
            removeFile(interfaceFilePath(root, Automation::QueueInterfaceName), FileChange::Kind::InterfaceFile)};
}
} // namespace Registration

} // namespace parcelwick::startup
