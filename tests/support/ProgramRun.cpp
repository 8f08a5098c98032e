#include "support/ProgramRun.h"

#include "support/Wait.h"

#include <QProcess>

ProgramResult runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                         const QByteArray &input, int timeoutMs, const QString &workingDirectory)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    ProgramResult result;
    if (!process.waitForStarted(10000))
        return result;
    process.write(input);
    process.closeWriteChannel();
    if (!waitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        result.timedOut = true;
        process.kill();
        process.waitForFinished(5000);
    }
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    result.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
    result.standardError = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString programFolder()
{
    const QString chosen = qEnvironmentVariable("PARCELWICK_PROGRAM_DIR");
    return chosen.isEmpty() ? QStringLiteral(PARCELWICK_BIN_DIR) : chosen;
}

QString programPath(const QString &name)
{
    return programFolder() + u'/' + name;
}
