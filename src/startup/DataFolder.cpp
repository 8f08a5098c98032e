#include "startup/DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace parcelwick::startup {

using namespace Qt::StringLiterals;

namespace {
// A copy run from its own folder keeps its data there, as set-ups made before the XDG folder
// was the default do.
bool holdsDataFiles(const QString &folder)
{
    const QDir dir(folder);
    return QFileInfo::exists(dir.filePath(u"parcelwick.ini"_s)) || QFileInfo::exists(dir.filePath(u"PWTable.dat"_s));
}

// A folder made here is the user's alone (0700): the stored password form keeps a password from
// a glance over a shoulder, not from another local user who can read the file. Parents made on
// the way keep the usual mode, and a folder that exists is left as its owner set it.
QString made(const QString &folder)
{
    const QString absolute = QDir(folder).absolutePath();
    if (QFileInfo(absolute).isDir())
        return absolute;
    const bool madeNow = QDir().mkpath(QFileInfo(absolute).absolutePath()) &&
                         QDir().mkdir(absolute, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!madeNow && !QFileInfo(absolute).isDir()) // another start may have made it meanwhile
        throw StartupError(u"The data folder %1 cannot be created"_s.arg(absolute));
    return absolute;
}
} // namespace

QString resolveDataFolder(const QString &executableDir, const QProcessEnvironment &environment, bool system)
{
    const QString home = environment.value(u"PARCELWICK_HOME"_s);
    if (!home.isEmpty())
        return made(home);
    if (system)
        return made(QString::fromLatin1(SystemDataFolder));
    if (!executableDir.isEmpty() && holdsDataFiles(executableDir))
        return QDir(executableDir).absolutePath();
    QString xdgDataHome = environment.value(u"XDG_DATA_HOME"_s);
    if (xdgDataHome.isEmpty() || QDir::isRelativePath(xdgDataHome)) {
        QString userHome = environment.value(u"HOME"_s);
        if (userHome.isEmpty() || QDir::isRelativePath(userHome))
            userHome = QDir::homePath();
        xdgDataHome = userHome + u"/.local/share"_s;
    }
    return made(xdgDataHome + u"/parcelwick"_s);
}

QString dataFolder(bool system)
{
    return resolveDataFolder(QCoreApplication::applicationDirPath(), QProcessEnvironment::systemEnvironment(), system);
}

} // namespace parcelwick::startup
