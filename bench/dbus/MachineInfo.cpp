/*
 * Gathers facts about the machine from system calls, /proc/cpuinfo and the first output line of
 * small helper programs. A CPU model or bus daemon version that cannot be found is left empty; a
 * failed statfs on the folder ends the collection with a BenchError.
 */
#include "dbus/MachineInfo.h"

#include "dbus/BenchError.h"

#include <QFile>
#include <QProcess>
#include <QSysInfo>

#include <sys/statfs.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
constexpr unsigned long TmpfsMagic = 0x01021994;
constexpr unsigned long RamfsMagic = 0x858458f6;

// Gives an empty string when the program is missing, fails or takes over ten seconds, so a fact
// stays unknown instead of stopping the benchmark.
QString firstOutputLine(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).section(u'\n', 0, 0).trimmed();
}
} // namespace

MachineInfo MachineInfo::describe(const QString &folder)
{
    MachineInfo info;
    info.cores = int(::sysconf(_SC_NPROCESSORS_ONLN));
    QFile cpuinfo(u"/proc/cpuinfo"_s);
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : cpuinfo.readAll().split('\n')) {
            if (line.startsWith("model name")) {
                info.cpuModel = QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
                break;
            }
        }
    }
    info.kernel = QSysInfo::kernelType() + u' ' + QSysInfo::kernelVersion();
    info.qtVersion = QString::fromLatin1(qVersion());
    info.busDaemonVersion = firstOutputLine(u"dbus-daemon"_s, {u"--version"_s});

    struct statfs fs = {};
    if (::statfs(QFile::encodeName(folder).constData(), &fs) != 0)
        throw BenchError(u"Cannot examine the file system of %1"_s.arg(folder));
    const auto type = static_cast<unsigned long>(fs.f_type);
    info.inMemoryFileSystem = type == TmpfsMagic || type == RamfsMagic;
    info.fileSystem = firstOutputLine(u"stat"_s, {u"-f"_s, u"-c"_s, u"%T"_s, folder});
    // Without a usable answer from stat the raw type is shown instead, tmpfs for example as
    // 0x1021994.
    if (info.fileSystem.isEmpty())
        info.fileSystem = u"0x"_s + QString::number(type, 16);
    return info;
}
