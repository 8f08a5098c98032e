/*
 * Runs one child process at a time and turns its end into a single RunOutcome. start() creates a
 * process and a timer, whose signals lead either straight to finish() or, on a time-out, to a kill
 * that arrives there through finished(). finish() clears both pointers before it emits done(), and
 * a non-null m_process is what marks a run as active.
 */
#include "enroller/MainProgramRun.h"

#include <QProcess>
#include <QTimer>

#include <cerrno>
#include <unistd.h>

namespace parcelwick::enroller {

using namespace Qt::StringLiterals;

namespace {
constexpr qsizetype ErrorOutputLimit = 4000;

// QProcess reports a failed exec as "<function>: <system text>" and keeps the number to
// itself; the number is found again by the same system texts.
int systemErrorCode(const QString &program, const QString &systemText)
{
    // Compares with the texts of codes 1 to 255. If none matches, access() supplies the errno, or
    // 0 when the file is executable after all.
    for (int code = 1; code < 256; ++code) {
        if (qt_error_string(code) == systemText)
            return code;
    }
    return ::access(program.toLocal8Bit().constData(), X_OK) == 0 ? 0 : errno;
}
} // namespace

MainProgramRun::MainProgramRun(QObject *parent)
    : QObject(parent)
{
}

MainProgramRun::~MainProgramRun()
{
    if (m_process) {
        // Disconnected first, so that the kill cannot run finish() and emit done() from an object
        // being destroyed.
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(1000);
        delete m_process;
    }
}

void MainProgramRun::start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                           std::chrono::milliseconds timeout)
{
    Q_ASSERT(!m_process);
    m_program = program;
    m_errorOutput.clear();
    m_timedOut = false;
    m_process = new QProcess(this);
    m_process->setProcessEnvironment(environment);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);

    connect(m_process, &QProcess::readyReadStandardError, this, [this] {
        const QByteArray chunk = m_process->readAllStandardError();
        // Output past the limit is still read but dropped, so a talkative program does not fill
        // memory.
        if (m_errorOutput.size() < ErrorOutputLimit)
            m_errorOutput += chunk.left(ErrorOutputLimit - m_errorOutput.size());
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A crash or kill also raises this signal; acting on it here as well as in finished()
        // would end the run twice.
        if (error != QProcess::FailedToStart)
            return; // an end is reported by finished()
        RunOutcome outcome;
        outcome.kind = RunOutcome::Kind::FailedToStart;
        const QString text = m_process->errorString();
        const qsizetype colon = text.indexOf(u": "_s);
        // "execve: Permission denied" has its colon at 6, so the text from 8 on, "Permission
        // denied", is kept.
        outcome.systemErrorText = colon < 0 ? text : text.sliced(colon + 2);
        outcome.systemErrorCode = systemErrorCode(m_program, outcome.systemErrorText);
        finish(outcome);
    });
    connect(m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        m_errorOutput += m_process->readAllStandardError().left(ErrorOutputLimit - m_errorOutput.size());
        RunOutcome outcome;
        // Tested before CrashExit, because the kill after a time-out also counts as a crash.
        if (m_timedOut)
            outcome.kind = RunOutcome::Kind::TimedOut;
        else if (status == QProcess::CrashExit)
            outcome.kind = RunOutcome::Kind::Crashed;
        else
            outcome.exitCode = exitCode;
        outcome.errorOutput = QString::fromLocal8Bit(m_errorOutput).trimmed();
        finish(outcome);
    });
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        m_process->kill();
    });

    // The timer goes first: a failed start may call finish() inside the next call, which leaves
    // m_timer and m_process null.
    m_timer->start(timeout);
    m_process->start(program, arguments);
}

void MainProgramRun::finish(RunOutcome outcome)
{
    m_timer->stop();
    // deleteLater(), since this runs inside a signal of the process, which must outlive its own
    // handler.
    m_timer->deleteLater();
    m_timer = nullptr;
    m_process->disconnect(this);
    m_process->deleteLater();
    // Cleared before done(), so a receiver sees isRunning() as false and may start the next run at
    // once.
    m_process = nullptr;
    Q_EMIT done(outcome);
}

} // namespace parcelwick::enroller
