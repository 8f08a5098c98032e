#pragma once

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

// The child that process starts gets SIGTERM when this program dies, however it dies, so an
// aborted run leaves no bus daemon, server or client behind.
inline void endWithParent(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}
