#pragma once

#include "support/Wait.h"

#include <QProcessEnvironment>
#include <QStringList>

// What a finished program left behind.
struct ProgramResult {
    int exitCode = -1;
    bool crashed = false;
    bool timedOut = false;
    QString standardOutput;
    QString standardError;
};

// Runs program to its end (killing it after timeoutMs) with the given environment, input and
// working folder. This process keeps serving its event loop meanwhile, so a bus peer of the
// test itself can answer the program.
ProgramResult runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                         const QByteArray &input = {}, int timeoutMs = ProcessWaitMs,
                         const QString &workingDirectory = {});

// The folder of the programs the tests start: PARCELWICK_PROGRAM_DIR when it is set (the
// release build of the programs, as tests/app/CMakeLists.txt registers the end-to-end cases a
// second time), else this build's own.
QString programFolder();
// name ("parcelwick-send") in programFolder().
QString programPath(const QString &name);

// The parcelwick executable the tests start.
inline QString parcelwickBinary()
{
    return programPath(QStringLiteral("parcelwick"));
}

// Runs program as an unprivileged user: as "nobody" (setpriv) when the tests run as root, who
// may read every file, else as the user the tests run as. For the errors only another user
// meets: a file it may not read, a folder it may not search.
ProgramResult runUnprivileged(const QString &program, const QStringList &arguments,
                              const QProcessEnvironment &environment, const QByteArray &input = {});
