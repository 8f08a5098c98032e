#pragma once

#include <QString>

// The facts about the machine that a reader needs to compare figures between runs.
struct MachineInfo {
    int cores = 0;
    QString cpuModel;
    QString kernel;
    QString qtVersion;
    QString busDaemonVersion;
    QString fileSystem;              // as `stat -f -c %T` names it
    bool inMemoryFileSystem = false; // tmpfs or ramfs: an fdatasync there costs nothing

    // Throws BenchError when folder cannot be examined.
    static MachineInfo describe(const QString &folder);
};
