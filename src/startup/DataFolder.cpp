#include "startup/DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {
// A copy run from its own folder keeps its data there, as set-ups made before the XDG folder
// was the default do.
bool holdsDataFiles(const QString &folder)
{
    const QDir dir(folder);
    return QFileInfo::exists(dir.filePath(u"parcelwick.ini"_s)) || QFileInfo::exists(dir.filePath(u"PWTable.dat"_s));
}

QString made(const QString &folder)
{
    const QString absolute = QDir(folder).absolutePath();
    if (!QDir().mkpath(absolute))
        throw StartupError(u"The data folder %1 cannot be created"_s.arg(absolute));
    return absolute;
}
} // namespace

QString resolveDataFolder(const QString &executableDir, const QProcessEnvironment &environment)
{
    const QString home = environment.value(u"PARCELWICK_HOME"_s);
    if (!home.isEmpty())
        return made(home);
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

QString dataFolder()
{
    return resolveDataFolder(QCoreApplication::applicationDirPath(), QProcessEnvironment::systemEnvironment());
}
