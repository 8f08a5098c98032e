#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>

class QProcess;
class QTimer;

namespace parcelwick::enroller {

// How a run of the main program ended.
struct RunOutcome {
    enum class Kind {
        Finished,      // exitCode holds the program's exit code
        FailedToStart, // systemErrorCode and systemErrorText say why
        Crashed,       // ended by a signal
        TimedOut,      // killed after the time-out
    };
    Kind kind = Kind::Finished;
    int exitCode = -1;
    int systemErrorCode = 0;
    QString systemErrorText;
    QString errorOutput; // standard error of the program, cut at a few thousand characters
};

// Runs the main program with an argument list and reports its end once through done(), never
// blocking the event loop: the window stays responsive while it waits.
class MainProgramRun : public QObject {
    Q_OBJECT
public:
    explicit MainProgramRun(QObject *parent = nullptr);
    ~MainProgramRun() override;

    // Starts one run; the program is killed when it has not ended after timeout. done() may be
    // emitted before start() returns when the program cannot be started.
    void start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
               std::chrono::milliseconds timeout);
    bool isRunning() const { return m_process != nullptr; }

Q_SIGNALS:
    void done(const RunOutcome &outcome);

private:
    void finish(RunOutcome outcome);

    QProcess *m_process = nullptr;
    QTimer *m_timer = nullptr;
    QString m_program;
    QByteArray m_errorOutput;
    bool m_timedOut = false;
};

} // namespace parcelwick::enroller
