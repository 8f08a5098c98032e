#pragma once

#include <QProcessEnvironment>
#include <QWidget>

#include <array>
#include <chrono>

#include "enroller/MainProgramRun.h"

namespace parcelwick::enroller {
class IMessenger;
}
class QGroupBox;
class QPushButton;

// What the window depends on from outside, so tests can put a stand-in program and a
// temporary configuration folder in place.
struct EnrollerOptions {
    QString toolFolder;              // parcelwick is looked for here
    bool isRoot = false;             // machine-wide switches for root, per-user ones otherwise
    QProcessEnvironment environment; // for the started program and the autostart folder
    std::chrono::milliseconds timeout{30000};

    // The running tool: its own folder, its effective user, the process environment.
    static EnrollerOptions fromSystem();
};

// The tool's only window: register and unregister the main program, add and remove its
// autostart entry.
class TForm3 : public QWidget {
    Q_OBJECT
public:
    enum Operation { UnregisterOperation = 0, RegisterOperation = 1 };

    TForm3(EnrollerOptions options, parcelwick::enroller::IMessenger &messenger, QWidget *parent = nullptr);

    // The full path of the main program beside the tool.
    QString programPath() const;
    QString autostartEntryPath() const;
    bool isRunning() const { return m_run->isRunning(); }

    // The window's parts, named as in the form.
    std::array<QIcon, 4> ImageList1;
    QGroupBox *GroupBox1;
    QPushButton *Button2;
    QGroupBox *GroupBox2;
    QPushButton *btnAutostartAdd;
    QPushButton *btnAutostartDisable;
    QPushButton *Button1;

    void Button1Click();
    void Button2Click();
    void btnAutostartAddClick();
    void btnAutostartDisableClick();
    void SetupButtons();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void startMainProgram(Operation operation);
    void reportRun(Operation operation, const parcelwick::enroller::RunOutcome &outcome);

    EnrollerOptions m_options;
    parcelwick::enroller::IMessenger &m_messenger;
    parcelwick::enroller::MainProgramRun *m_run;
    Operation m_operation = RegisterOperation;
};
