/*
 * Picks the data folder by trying the candidates in order. Folders named by the environment go
 * through made(), which throws when it cannot create them, so an unusable PARCELWICK_HOME ends the
 * start instead of leading on to the next candidate.
 */
#include "app/DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryFile>

using namespace Qt::StringLiterals;

namespace {
bool canCreateFileIn(const QString &folder)
{
    // Creating a real file also finds out a read-only mount; the file goes when probe is
    // destroyed.
    QTemporaryFile probe(QDir(folder).filePath(u".parcelwick-probe-XXXXXX"_s));
    return probe.open();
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
    if (canCreateFileIn(executableDir))
        return QDir(executableDir).absolutePath();
    QString xdgDataHome = environment.value(u"XDG_DATA_HOME"_s);
    // The XDG rules have relative paths ignored.
    if (xdgDataHome.isEmpty() || QDir::isRelativePath(xdgDataHome))
        xdgDataHome = QDir::homePath() + u"/.local/share"_s;
    return made(xdgDataHome + u"/parcelwick"_s);
}

QString dataFolder()
{
    return resolveDataFolder(QCoreApplication::applicationDirPath(), QProcessEnvironment::systemEnvironment());
}
