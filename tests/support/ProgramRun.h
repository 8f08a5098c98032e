#pragma once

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

// Runs program to its end (killing it after timeoutMs) with the given environment and input.
ProgramResult runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                         const QByteArray &input = {}, int timeoutMs = 30000);

// The parcelwick executable of this build.
inline QString parcelwickBinary()
{
    return QStringLiteral(PARCELWICK_BIN);
}
