/*
 * Builds the main window over a TMessageProvider: a queue page, a log page, a toolbar, a progress
 * bar and the tray icon's menu. User commands arrive as QActions and end in calls on the provider,
 * many of them through guarded, which turns exceptions into reports; the provider's signals come
 * back to move the selected row, the progress bar and the run state shown. Several commands have
 * one action for the toolbar and another for the tray menu, and the show/hide and pause/resume
 * pairs are swapped together in both places. The provider, tray and prompter are held by reference
 * and must outlive the window.
 */
#include "ui/MainForm.h"

#include "core/Error.h"

#include "config/ConfigTypes.h"
#include "log/LogTableModel.h"
#include "presentation/Prompter.h"
#include "queue/LogTextDisplay.h"
#include "queue/MessageProvider.h"
#include "ui/ConfigView.h"
#include "ui/Images.h"
#include "ui/PWAbout.h"
#include "ui/QueueCellDelegate.h"
#include "ui/TrayIcon.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QMenu>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

using namespace parcelwick::core;
using namespace parcelwick::log;
using namespace parcelwick::presentation;
using namespace parcelwick::ui;
using namespace parcelwick::queue;

using namespace Qt::StringLiterals;

namespace {
constexpr QSize LargeImage{32, 32};
constexpr QSize SmallImage{16, 16};
constexpr int RowHeight = 17;

// A data source shown under the grid's own column titles; a column of stored texts (storedTexts,
// -1: none) is shown in the program's language, as displayLogText() gives it.
class TitledModel : public QIdentityProxyModel {
public:
    // The proxy belongs to parent, but setSourceModel takes no ownership of source, so the
    // provider's model is left alone when the grid goes.
    TitledModel(QAbstractItemModel *source, QHash<int, QString> titles, QObject *parent, int storedTexts = -1)
        : QIdentityProxyModel(parent)
        , m_titles(std::move(titles))
        , m_storedTexts(storedTexts)
    {
        setSourceModel(source);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Replaces just the visible text of titled columns; other roles, row headers and columns
        // without a title still get the source's answer.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && m_titles.contains(section))
            return m_titles.value(section);
        return QIdentityProxyModel::headerData(section, orientation, role);
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        const QVariant value = QIdentityProxyModel::data(index, role);
        // The type check lets empty or numeric values through untouched. Columns of valid cells
        // start at 0, so the default of -1 matches none of them and turns the translation off.
        if (role == Qt::DisplayRole && index.column() == m_storedTexts && value.typeId() == QMetaType::QString)
            return displayLogText(value.toString());
        return value;
    }

private:
    QHash<int, QString> m_titles;
    int m_storedTexts;
};

// An empty hint leaves the tool tip to Qt, which derives it from the action's text; an absent
// motif leaves the action without an icon. The owner deletes the action.
QAction *makeAction(QObject *owner, const QString &text, const QString &hint, std::optional<Motif> motif)
{
    auto *action = new QAction(text, owner);
    if (!hint.isEmpty()) {
        action->setToolTip(hint);
        action->setStatusTip(hint);
    }
    if (motif)
        action->setIcon(motifIcon(*motif));
    return action;
}

void setUpGrid(QTableView *grid)
{
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setShowGrid(true);
    grid->verticalHeader()->setDefaultSectionSize(RowHeight);
    // The header's own minimum comes from style and font and can exceed 17 pixels, so it is
    // lowered to the same value to let rows be that small.
    grid->verticalHeader()->setMinimumSectionSize(RowHeight);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->setIconSize(SmallImage);
}

// Hides every column first, so those not listed stay out of sight even if the model gains new
// ones. The grid must already have its model, since both loops work on the model's existing
// columns. The last visible column stretches (setUpGrid), so its width here is not the one it ends
// up with.
void setWidths(QTableView *grid, std::initializer_list<std::pair<int, int>> columns)
{
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        grid->setColumnHidden(c, true);
    for (const auto &[column, width] : columns) {
        grid->setColumnHidden(column, false);
        grid->setColumnWidth(column, width);
    }
}
} // namespace

TMainForm::TMainForm(TMessageProvider &MsgProv, TrayIcon &tray, IPrompter &prompter, QWidget *parent)
    : QMainWindow(parent)
    , m_provider(MsgProv)
    , m_tray(tray)
    , m_prompter(prompter)
{
    // The settings path is asked for at each run, not fixed here. The result of ShowConfigDialog
    // is dropped, as a failed write has already been told to the prompter.
    runConfigDialog = [this] { ShowConfigDialog(settingsFilePath(m_provider.dataFolder()), m_prompter, this); };
    runAboutBox = [this] { ShowAboutBox(this); };
    setWindowTitle(u"Parcelwick II"_s);
    setWindowIcon(motifIcon(Motif::EnvelopeOnNetwork));
    QFont small = font();
    small.setPointSize(8);
    setFont(small);

    // The actions must exist before the toolbar, the log page and the tray menu, which all place
    // them.
    createActions();
    createToolBar();
    m_pages = new QTabWidget(this);
    m_pages->setTabPosition(QTabWidget::South);
    m_pages->setIconSize(SmallImage);
    m_pages->setStyleSheet(u"QTabBar::tab { min-width: 80px; }"_s);
    m_pages->addTab(createQueuePage(), motifIcon(Motif::Envelope), tr(" Wysyłki"));
    m_pages->addTab(createLogPage(), motifIcon(Motif::ListSheet), u"LOG"_s);
    m_pages->setCurrentIndex(0);
    // Connected after the pages are added, because adding the first tab already changes the
    // current index and would run pageChanged before the window is complete.
    connect(m_pages, &QTabWidget::currentChanged, this, &TMainForm::pageChanged);
    setCentralWidget(m_pages);

    bindProgress();
    createTray();
    // The client area is 595 x 384, wider when the desktop's font needs it for the toolbar.
    const int toolBarWidth = findChild<QToolBar *>(u"ToolBar1"_s)->sizeHint().width();
    // 384 is the page area, 38 the minimum height of a toolbar button. With a toolbar hint of 640
    // and a status bar hint of 22 the window becomes 640 x 444; with a toolbar hint of 500 the
    // width stays 595.
    resize(std::max(595, toolBarWidth), 384 + 38 + statusBar()->sizeHint().height());

    connect(&m_provider, &TMessageProvider::sendingChanged, this,
            [this](bool sending) { aSendNow->setEnabled(!sending); });
    // Swaps the controls so that they offer resuming; unlike pause(), it does not call
    // SetTimerWorking.
    connect(&m_provider, &TMessageProvider::sendingPausedByError, this, [this] { showAsRunning(false); });
    m_provider.ShowStartBaloon();
}

// The tray icon outlives the window, but its menu is a child of the window and is deleted with it.
// The icon does not own the menu, so it is detached here while the menu still exists.
TMainForm::~TMainForm()
{
    m_tray.icon().hide();
    m_tray.icon().setContextMenu(nullptr);
}

void TMainForm::createActions()
{
    aHide = makeAction(this, tr("Ukryj"), tr("Ukryj okno"), Motif::DoorOut);
    aShowWindow = makeAction(this, tr("Pokaż okno aplikacji"), {}, Motif::WindowWithArrow);
    aPause = makeAction(this, tr("Wstrzymaj"), tr("Wstrzymaj wysyłki"), Motif::Clock);
    aResume = makeAction(this, tr("Wznów"), tr("Wznów wysyłki"), Motif::CircularArrows);
    aDelete = makeAction(this, tr("Usuń"), tr("Usuń wiadomość z wysyłek"), Motif::WasteBin);
    aConfig = makeAction(this, tr("Konfiguracja"), tr("Konfiguracja programu"), Motif::Gear);
    aSendNow = makeAction(this, tr("Wyślij"), tr("Wyślij natychmiast zaznaczoną wiadomość"), Motif::PaperPlane);
    aAbout = makeAction(this, u"Info"_s, tr("Info o programie"), Motif::QuestionMark);
    aTerminate = makeAction(this, tr("Zakończ"), {}, Motif::Power);

    // Twins of the commands above for the tray menu. They are separate objects so that text and
    // icon can differ (aResume has CircularArrows, aResumeMi AlarmClock) and so that swapMenuItem
    // can exchange them without touching the toolbar; each pair is connected to the same handler
    // below.
    aPauseMi = makeAction(this, tr("Wstrzymaj"), tr("Wstrzymaj wysyłki"), Motif::Clock);
    aResumeMi = makeAction(this, tr("Wznów"), tr("Wznów wysyłki"), Motif::AlarmClock);
    aInfo1 = makeAction(this, u"Info"_s, tr("Info o programie"), Motif::InfoCircle);
    aConfig1 = makeAction(this, tr("Konfiguracja"), tr("Konfiguracja programu"), Motif::Gear);
    aShowWnd = makeAction(this, tr("Pokaż okno aplikacji"), {}, Motif::WindowWithArrow);
    aHide1 = makeAction(this, tr("Ukryj okno aplikacji"), {}, std::nullopt);

    aClearLog = makeAction(this, tr("Wyczyść LOG"), {}, Motif::WasteBin);
    aRefreshLog = makeAction(this, tr("Odśwież"), {}, Motif::Refresh);
    aFilterMail = makeAction(this, u"e-mail"_s, {}, Motif::AtSign);
    aFilterSMS = makeAction(this, u"SMS"_s, {}, Motif::MobilePhone);
    actFiltrErrors = makeAction(this, tr("Błędy"), {}, Motif::RedCross);
    aUnFilter = makeAction(this, tr("Wyłącz"), {}, Motif::GreenTick);

    // One filter at most is checked; none at start.
    m_filters = new QActionGroup(this);
    m_filters->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (QAction *filter : {aFilterMail, aFilterSMS, actFiltrErrors, aUnFilter}) {
        filter->setCheckable(true);
        m_filters->addAction(filter);
    }

    for (QAction *a : {aHide, aHide1})
        connect(a, &QAction::triggered, this, &TMainForm::hideWindow);
    for (QAction *a : {aShowWindow, aShowWnd})
        connect(a, &QAction::triggered, this, &TMainForm::showWindow);
    for (QAction *a : {aPause, aPauseMi})
        connect(a, &QAction::triggered, this, &TMainForm::pause);
    for (QAction *a : {aResume, aResumeMi})
        connect(a, &QAction::triggered, this, &TMainForm::resume);
    for (QAction *a : {aConfig, aConfig1})
        connect(a, &QAction::triggered, this, &TMainForm::configure);
    for (QAction *a : {aAbout, aInfo1})
        connect(a, &QAction::triggered, this, [this] {
            // Calling an empty std::function throws, so an unset runAboutBox makes the command do
            // nothing.
            if (runAboutBox)
                runAboutBox();
        });
    connect(aDelete, &QAction::triggered, this, &TMainForm::deleteMessage);
    connect(aSendNow, &QAction::triggered, this, &TMainForm::sendNow);
    connect(aTerminate, &QAction::triggered, this, &TMainForm::endRequested);
    connect(aClearLog, &QAction::triggered, this, [this] { guarded([this] { m_provider.ClearLog(); }); });
    connect(aRefreshLog, &QAction::triggered, this,
            [this] { guarded([this] { m_provider.GetLOGDataSource()->refresh(); }); });
    connect(aFilterMail, &QAction::triggered, this, [this] { guarded([this] { m_provider.FilterEmail(); }); });
    connect(aFilterSMS, &QAction::triggered, this, [this] { guarded([this] { m_provider.FilterSMS(); }); });
    connect(actFiltrErrors, &QAction::triggered, this, [this] { guarded([this] { m_provider.FilterErrors(); }); });
    connect(aUnFilter, &QAction::triggered, this, [this] { guarded([this] { m_provider.FilterClear(); }); });
}

void TMainForm::createToolBar()
{
    auto *bar = addToolBar(u"ToolBar1"_s);
    bar->setObjectName(u"ToolBar1"_s);
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setIconSize(LargeImage);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setContextMenuPolicy(Qt::PreventContextMenu);
    QAction *lastItem = nullptr;
    // addWidget returns the QAction that stands for the button in the toolbar. A widget in a
    // toolbar is shown or hidden through that action, not through its own setVisible, which is why
    // lastItem is kept for the first button.
    const auto button = [bar, &lastItem](QAction *action) {
        auto *b = new QToolButton(bar);
        b->setDefaultAction(action);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setMinimumHeight(38);
        lastItem = bar->addWidget(b);
        return b;
    };
    // These two buttons are remembered because their default action is exchanged later, which
    // changes text, icon and command while the button keeps its place.
    m_tbShow = button(aHide);
    m_tbShowItem = lastItem;
    m_tbRun = button(aPause);
    button(aDelete);
    button(aConfig);
    button(aSendNow);
    button(aAbout);
    bar->addSeparator();
    button(aTerminate);
}

QWidget *TMainForm::createQueuePage()
{
    m_queueGrid = new QTableView;
    m_queueGrid->setObjectName(u"JvDBGrid1"_s);
    // setModel comes before the rest: setWidths needs the columns, and the selection model
    // connected below is the one setModel creates.
    m_queueGrid->setModel(new TitledModel(m_provider.MsgDataSource(),
                                          {{QueueFields::ID, u"ID"_s},
                                           {QueueFields::Typ, tr("Typ")},
                                           {QueueFields::Status, u"Status"_s},
                                           {QueueFields::Adresat, tr("Adresat")},
                                           {QueueFields::Temat, tr("Temat")}},
                                          m_queueGrid));
    setUpGrid(m_queueGrid);
    m_queueGrid->setItemDelegate(new QueueCellDelegate(m_queueGrid));
    setWidths(m_queueGrid, {{QueueFields::ID, 32},
                            {QueueFields::Typ, 32},
                            {QueueFields::Status, 74},
                            {QueueFields::Adresat, 178},
                            {QueueFields::Temat, 264}});

    // The selected row and the queue's cursor are one: each follows the other.
    QueueTableModel *model = m_provider.MsgDataSource();
    // Comparing the rows here, and again in followCursor, ends the round trip after one step: a
    // click on row 3 sets the cursor to 3, followCursor then finds row 3 current and stops. Row
    // numbers pass unchanged because the proxy keeps the source's order. A cleared selection is
    // not passed on to the queue.
    connect(m_queueGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [model](const QModelIndex &current) {
                if (current.isValid() && current.row() != model->currentRow())
                    model->setCurrentRow(current.row());
            });
    connect(model, &QueueTableModel::currentRowChanged, this, &TMainForm::followCursor);
    // Brings the grid to the cursor's present row, since the signal tells only of later changes.
    followCursor(model->currentRow());
    return m_queueGrid;
}

QWidget *TMainForm::createLogPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = new QToolBar(page);
    bar->setObjectName(u"JvToolBar1"_s);
    bar->setIconSize(SmallImage);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setFixedHeight(22 + 4);
    for (QAction *a : {aClearLog, aRefreshLog})
        bar->addAction(a);
    bar->addSeparator();
    for (QAction *a : {aFilterMail, aFilterSMS, actFiltrErrors, aUnFilter})
        bar->addAction(a);
    for (QAction *a : bar->actions()) {
        if (QWidget *w = bar->widgetForAction(a); w && !a->isSeparator())
            w->setMinimumWidth(92);
    }
    layout->addWidget(bar);

    // The page must stay the grid's direct parent: pageChanged recognises the log tab by it.
    m_logGrid = new QTableView(page);
    m_logGrid->setObjectName(u"JvDBGrid2"_s);
    LogTableModel *log = m_provider.GetLOGDataSource();
    m_logGrid->setModel(new TitledModel(log,
                                        {{LogColumns::Id, u"ID"_s},
                                         {LogColumns::MessageId, tr("Wiadomość")},
                                         {LogColumns::MsgType, tr("Typ")},
                                         {LogColumns::Text, u"Log"_s},
                                         {LogColumns::Data, tr("Czas")}},
                                        m_logGrid, LogColumns::Text));
    setUpGrid(m_logGrid);
    // Widths go by model column, while moveSection below takes visual positions; the two still
    // agree at that point because no section has been moved yet.
    setWidths(m_logGrid, {{LogColumns::Id, 26},
                          {LogColumns::MessageId, 70},
                          {LogColumns::MsgType, 26},
                          {LogColumns::Text, 409},
                          {LogColumns::Data, 119}});
    // The message an attempt was for, beside the row's own ID.
    m_logGrid->horizontalHeader()->moveSection(LogColumns::MessageId, LogColumns::Id + 1);
    // These failures arrive as a signal, not as an exception, so guarded would not catch them.
    connect(log, &LogTableModel::fetchFailed, this,
            [this](const QString &text) { m_prompter.reportError(u"Parcelwick II"_s, text); });
    layout->addWidget(m_logGrid);
    return page;
}

// The order matters: miRun takes the first entry as the pause/resume item and miShowHide the last
// as the show/hide item. A new entry has to go between them. The menu starts out offering pause
// and showing the window.
void TMainForm::createTray()
{
    m_trayMenu = new QMenu(this);
    m_trayMenu->addAction(aPauseMi);
    m_trayMenu->addAction(aInfo1);
    m_trayMenu->addAction(aConfig1);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(aShowWnd);
    m_tray.icon().setContextMenu(m_trayMenu);
    m_tray.icon().show();
}

void TMainForm::bindProgress()
{
    statusBar()->setSizeGripEnabled(false);
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(150, 12);
    statusBar()->addWidget(m_progress);
    ProgressModel *model = m_provider.GetProgressBar();
    const auto mirror = [this, model] {
        // A position past the maximum shows a full bar, as does a maximum of 0.
        const int max = std::max(model->Max(), 1);
        // The range never becomes 0 to 0, which QProgressBar shows as a busy indicator. A Max of
        // 10 with Position 12 gives 10 of 10, Position -1 gives 0 of 10, and a Max of 0 gives 1 of
        // 1, a full bar.
        m_progress->setRange(0, max);
        m_progress->setValue(model->Max() == 0 ? max : std::clamp(model->Position(), 0, max));
    };
    connect(model, &ProgressModel::changed, this, mirror);
    // Shows the model's present state before its first change.
    mirror();
}

QAction *TMainForm::miRun() const
{
    return m_trayMenu->actions().constFirst();
}

QAction *TMainForm::miShowHide() const
{
    return m_trayMenu->actions().constLast();
}

// Puts to in the place of from, so the first and last entries keep their roles. When from is not
// in the menu nothing happens, which makes repeated calls harmless: a second pause() finds
// aPauseMi already gone. The insertion comes first because from marks the position; removing an
// action does not delete it.
void TMainForm::swapMenuItem(QAction *from, QAction *to)
{
    if (!m_trayMenu->actions().contains(from))
        return;
    m_trayMenu->insertAction(from, to);
    m_trayMenu->removeAction(from);
}

void TMainForm::offerHiding(bool offered)
{
    m_hidingOffered = offered;
    // The toolbar button is hidden through its item, whichever of aHide and aShowWindow it carries
    // at the moment.
    for (QAction *a : {aHide, aHide1, m_tbShowItem})
        a->setVisible(offered);
}

void TMainForm::hideWindow()
{
    if (!m_hidingOffered)
        return;
    hide();
    m_tbShow->setDefaultAction(aShowWindow);
    swapMenuItem(aHide1, aShowWnd);
}

// Also works on a window that is already visible but covered: raise and activateWindow bring it
// forward, and the two swaps change nothing when hiding is already on offer.
void TMainForm::showWindow()
{
    show();
    raise();
    activateWindow();
    m_tbShow->setDefaultAction(aHide);
    swapMenuItem(aShowWnd, aHide1);
}

void TMainForm::pause()
{
    m_provider.SetTimerWorking(false);
    showAsRunning(false);
}

void TMainForm::resume()
{
    m_provider.resumeChannels(); // the user's word: a channel paused by a refused login tries again
    m_provider.SetTimerWorking(true);
    showAsRunning(true);
}

// Changes only what is shown; pause() and resume() set the timer themselves. With running false
// the button gets aResume and the menu's aPauseMi gives way to aResumeMi.
void TMainForm::showAsRunning(bool running)
{
    m_tbRun->setDefaultAction(running ? aPause : aResume);
    swapMenuItem(running ? aResumeMi : aPauseMi, running ? aPauseMi : aResumeMi);
}

void TMainForm::deleteMessage()
{
    guarded([this] { m_provider.DeleteCurrentMsg(true); });
}

void TMainForm::sendNow()
{
    // The row stays where it is whatever the answer; the send cycle sends it again in turn.
    guarded([this] { (void)m_provider.SendNow(); });
}

void TMainForm::configure()
{
    // The standard dialog is modal, so the reload below comes after it has closed and saved. The
    // reload also follows when runConfigDialog is empty or nothing was edited.
    if (runConfigDialog)
        runConfigDialog();
    // What the dialog saved takes effect as a SIGHUP would make it (after a running send).
    m_provider.reloadSettings();
}

// Keeps the log open only while its tab is shown: each switch to it opens the log anew, and
// leaving it closes the log. An index of -1 has no page widget and so closes it too.
void TMainForm::pageChanged(int index)
{
    LogTableModel *log = m_provider.GetLOGDataSource();
    if (m_pages->widget(index) == m_logGrid->parentWidget())
        guarded([log] { log->open(); });
    else
        log->close();
}

void TMainForm::followCursor(int row)
{
    if (row < 0) {
        m_queueGrid->selectionModel()->clearCurrentIndex();
        return;
    }
    const QModelIndex index = m_queueGrid->model()->index(row, QueueFields::ID);
    // A row that is already current is left alone, so the column the user clicked stays current.
    // The flags select the whole row along with making it current; without them the highlight
    // would stay behind.
    if (m_queueGrid->selectionModel()->currentIndex().row() != row)
        m_queueGrid->selectionModel()->setCurrentIndex(index,
                                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Commands run from Qt signals, and an exception must not leave a slot into the event loop.
// Whatever derives from std::exception is reported and the window carries on; the rest of the
// command is skipped.
void TMainForm::guarded(const std::function<void()> &command)
{
    try {
        command();
    } catch (const std::exception &e) {
        m_prompter.reportError(u"Parcelwick II"_s, errorText(e));
    }
}

void TMainForm::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    // A spontaneous event comes from the window system, as when the window is minimised; the
    // balloon is for hiding by the program itself, such as hideWindow().
    if (!event->spontaneous())
        m_provider.ShowHideBaloon();
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // Closing ends the program, as the end command does; the program may ask first.
    event->ignore();
    Q_EMIT endRequested();
}
