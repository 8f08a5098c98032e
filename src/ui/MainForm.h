#pragma once

#include <QMainWindow>

#include <functional>

class QAction;
class QActionGroup;
class QMenu;
class QProgressBar;
class QTabWidget;
class QTableView;
class QToolButton;

namespace parcelwick::presentation {
class IPrompter;
}
class TMessageProvider;
class TrayIcon;

// The program's main window: the queue and the log on two tabs, the commands on a toolbar and
// in the tray icon's menu. It usually stays hidden; closing it asks the program to end.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // The provider and the tray icon outlive the window. The icon's balloons were given to the
    // provider when it was built.
    TMainForm(TMessageProvider &MsgProv, TrayIcon &tray, parcelwick::presentation::IPrompter &prompter,
              QWidget *parent = nullptr);
    ~TMainForm() override;

    // The modal dialogs, replaceable so tests need not click through them.
    std::function<void()> runConfigDialog;
    std::function<void()> runAboutBox;

    // The actions, by the names the commands are known by.
    QAction *aHide, *aShowWindow, *aPause, *aResume, *aDelete, *aConfig, *aSendNow, *aAbout, *aTerminate;
    QAction *aPauseMi, *aResumeMi, *aInfo1, *aConfig1, *aShowWnd, *aHide1;
    QAction *aClearLog, *aRefreshLog, *aFilterMail, *aFilterSMS, *actFiltrErrors, *aUnFilter;

    // Without a notification area a hidden window could not be found again: hiding is then not
    // offered at all.
    void offerHiding(bool offered);
    bool hidingOffered() const { return m_hidingOffered; }

    QToolButton *tbShow() const { return m_tbShow; }
    QToolButton *tbRun() const { return m_tbRun; }
    QMenu *trayMenu() const { return m_trayMenu; }
    // The tray menu's first item (pause or resume) and its last one (show or hide).
    QAction *miRun() const;
    QAction *miShowHide() const;
    QTabWidget *pages() const { return m_pages; }
    QTableView *queueGrid() const { return m_queueGrid; }
    QTableView *logGrid() const { return m_logGrid; }
    QProgressBar *progressBar() const { return m_progress; }

Q_SIGNALS:
    // The user asked to end the program (end command or close box); the program decides.
    void endRequested();

protected:
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createActions();
    void createToolBar();
    QWidget *createQueuePage();
    QWidget *createLogPage();
    void createTray();
    void bindProgress();

    void hideWindow();
    void showWindow();
    void pause();
    void resume();
    void showAsRunning(bool running);
    void deleteMessage();
    void sendNow();
    void configure();
    void pageChanged(int index);
    void followCursor(int row);
    // Runs a command; an error it raises is reported and the window stays as it was.
    void guarded(const std::function<void()> &command);
    void swapMenuItem(QAction *from, QAction *to);

    TMessageProvider &m_provider;
    TrayIcon &m_tray;
    parcelwick::presentation::IPrompter &m_prompter;
    QAction *m_tbShowItem = nullptr; // the toolbar's place of m_tbShow
    bool m_hidingOffered = true;
    QToolButton *m_tbShow = nullptr;
    QToolButton *m_tbRun = nullptr;
    QMenu *m_trayMenu = nullptr;
    QTabWidget *m_pages = nullptr;
    QTableView *m_queueGrid = nullptr;
    QTableView *m_logGrid = nullptr;
    QProgressBar *m_progress = nullptr;
    QActionGroup *m_filters = nullptr;
};
