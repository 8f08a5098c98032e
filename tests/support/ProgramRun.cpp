/*
 * Starts a child process, feeds it its input, waits for its end and packs exit code, crash flag
 * and output into a ProgramResult. runUnprivileged does no waiting of its own: it at most puts
 * another command in front of the program and hands over to runProgram. Program paths are worked
 * out anew on each call, so a change to the environment variable takes effect at once.
 */
#include "support/ProgramRun.h"

#include "support/Wait.h"

#include <QProcess>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

ProgramResult runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                         const QByteArray &input, int timeoutMs, const QString &workingDirectory)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    ProgramResult result;
    // A program that cannot be started gives the default result: exit code -1, neither crashed nor
    // timed out, no output.
    if (!process.waitForStarted(ProcessWaitMs))
        return result;
    process.write(input);
    // This is the child's end of input. A program that reads to the end would otherwise wait until
    // the timeout.
    process.closeWriteChannel();
    if (!waitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        result.timedOut = true;
        process.kill();
        process.waitForFinished(ProcessWaitMs);
    }
    // On Unix a killed program counts as crashed, so a run that timed out normally has both flags
    // set.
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

ProgramResult runUnprivileged(const QString &program, const QStringList &arguments,
                              const QProcessEnvironment &environment, const QByteArray &input)
{
    if (::geteuid() != 0)
        return runProgram(program, arguments, environment, input);
    const passwd *nobody = ::getpwnam("nobody");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (!nobody || setpriv.isEmpty()) {
        ProgramResult missing;
        missing.standardError = QStringLiteral("running as root without the user nobody or setpriv (util-linux)");
        return missing;
    }
    // setpriv takes its own options first, then the program and its arguments. Without
    // --clear-groups root's supplementary groups would stay and could still open files to the
    // program.
    return runProgram(setpriv,
                      QStringList{QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                                  QStringLiteral("--regid=%1").arg(nobody->pw_gid), QStringLiteral("--clear-groups"),
                                  program} +
                          arguments,
                      environment, input);
}
