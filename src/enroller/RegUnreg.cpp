/*
 * A small window with two pairs of buttons: one runs the main program with a registration switch,
 * the other writes or removes its autostart entry. Autostart clicks finish at once and reread the
 * entry to set the buttons. A registration click goes through startMainProgram(), which hands over
 * to MainProgramRun and returns; the result arrives later in reportRun() through the done()
 * signal. m_operation carries the chosen operation between the two, and the registration buttons
 * stay disabled meanwhile.
 */
#include "enroller/RegUnreg.h"

#include "enroller/Autostart.h"
#include "enroller/Messenger.h"
#include "enroller/Theme.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <unistd.h>

using namespace parcelwick::enroller;

using namespace Qt::StringLiterals;

namespace {
const QString ProgramFileName = u"parcelwick"_s;
// These are only marked for translation here; tr() looks them up when they are shown, in the
// language loaded by then.
const char *const NotFoundText = QT_TRANSLATE_NOOP("TForm3", "W katalogu roboczym nie znaleziono programu Parcelwick");
const char *const RegisteredText = QT_TRANSLATE_NOOP("TForm3", "Parcelwick został zarejestrowany w systemie");
const char *const UnregisteredText = QT_TRANSLATE_NOOP("TForm3", "Parcelwick został wyrejestrowany z systemu");

// Indexed by operation (0 unregister, 1 register): machine-wide for root, per user otherwise.
const QString MachineSwitches[] = {u"/unregserver"_s, u"/regserver"_s};
// The order must match the Operation values, since startMainProgram() uses the operation as the
// index.
const QString UserSwitches[] = {u"/unregserverperuser"_s, u"/regserverperuser"_s};

QPushButton *makeButton(const QString &caption, const QIcon &icon, QWidget *parent)
{
    auto *button = new QPushButton(icon, caption, parent);
    button->setIconSize(QSize(32, 32));
    button->setFixedHeight(49);
    // The picture sits at the left edge, 8 pixels in, with the caption beside it.
    button->setStyleSheet(u"QPushButton { text-align: left; padding-left: 8px; }"_s);
    return button;
}

QGroupBox *makeBox(const QString &title, int width, QPushButton *upper, QPushButton *lower, QWidget *parent)
{
    auto *box = new QGroupBox(title, parent);
    box->setFixedWidth(width);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(12); // 6 below the upper button and 6 above the lower one
    // The buttons were created as children of the form; from here on the box owns them.
    upper->setParent(box);
    lower->setParent(box);
    layout->addWidget(upper);
    layout->addWidget(lower);
    layout->addStretch();
    return box;
}
} // namespace

EnrollerOptions EnrollerOptions::fromSystem()
{
    EnrollerOptions options;
    options.toolFolder = QCoreApplication::applicationDirPath();
    // The effective user decides, so a start through sudo counts as root and takes the
    // machine-wide switches.
    options.isRoot = ::geteuid() == 0;
    options.environment = QProcessEnvironment::systemEnvironment();
    return options;
}

TForm3::TForm3(EnrollerOptions options, IMessenger &messenger, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_messenger(messenger)
    , m_run(new MainProgramRun(this))
{
    setWindowTitle(tr("Rejestracja Parcelwick II"));
    // The form is laid out for an 8 pt font; the family stays the desktop's.
    QFont small = font();
    small.setPointSize(8);
    setFont(small);
    // The loop index doubles as the Theme::Picture value, so the images can be looked up by those
    // names below.
    for (int i = 0; i < 4; ++i)
        ImageList1[i] = Theme::picture(static_cast<Theme::Picture>(i));

    Button1 = makeButton(tr("Zarejestruj"), ImageList1[Theme::Register], this);
    Button2 = makeButton(tr("Wyrejestruj"), ImageList1[Theme::Unregister], this);
    btnAutostartAdd = makeButton(tr("Dodaj do autostartu"), ImageList1[Theme::AutostartAdd], this);
    btnAutostartDisable = makeButton(tr("Usuń z autostartu"), ImageList1[Theme::AutostartRemove], this);
    GroupBox1 = makeBox(tr("Rejestracja w systemie"), 177, Button1, Button2, this);
    GroupBox2 = makeBox(u"Autostart"_s, 186, btnAutostartAdd, btnAutostartDisable, this);

    // 3 + 177 + 3 | 3 + 186 + 3 = 375
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    // The 6 pixels between the boxes are the two inner 3s of the sum above. A change to a box
    // width has to be carried into the fixed window width too.
    layout->setSpacing(6);
    layout->addWidget(GroupBox1);
    layout->addWidget(GroupBox2);
    setFixedSize(375, 148);

    // The chain starts at Button2, so the keyboard reaches it before Button1 although it sits
    // lower in the box.
    setTabOrder(Button2, Button1);
    setTabOrder(Button1, btnAutostartAdd);
    setTabOrder(btnAutostartAdd, btnAutostartDisable);

    // availableGeometry() leaves out panels. With 1920 x 1040 free at the origin the centres are
    // (959, 519) and (187, 73), which puts the window at (772, 446).
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm3::Button2Click);
    connect(btnAutostartAdd, &QPushButton::clicked, this, &TForm3::btnAutostartAddClick);
    connect(btnAutostartDisable, &QPushButton::clicked, this, &TForm3::btnAutostartDisableClick);
    // m_operation is read when the run ends, not when this connection is made.
    connect(m_run, &MainProgramRun::done, this, [this](const RunOutcome &outcome) { reportRun(m_operation, outcome); });

    SetupButtons();
}

QString TForm3::programPath() const
{
    return m_options.toolFolder + u'/' + ProgramFileName;
}

QString TForm3::autostartEntryPath() const
{
    return Autostart::entryPath(m_options.environment);
}

void TForm3::Button1Click()
{
    startMainProgram(RegisterOperation);
}

void TForm3::Button2Click()
{
    startMainProgram(UnregisterOperation);
}

void TForm3::btnAutostartAddClick()
{
    const QString error = Autostart::writeEntry(autostartEntryPath(), programPath());
    if (!error.isEmpty())
        m_messenger.reportError(error);
    // Done after a failure too, so the buttons show what is on disk rather than what was asked
    // for.
    SetupButtons();
}

void TForm3::btnAutostartDisableClick()
{
    const QString error = Autostart::removeEntry(autostartEntryPath());
    if (!error.isEmpty())
        m_messenger.reportError(error);
    SetupButtons();
}

void TForm3::SetupButtons()
{
    // An entry with a different Exec value counts as absent: adding is then offered and replaces
    // it, while removing stays disabled.
    const bool inAutostart = Autostart::isInAutostart(autostartEntryPath(), programPath());
    btnAutostartAdd->setEnabled(!inAutostart);
    btnAutostartDisable->setEnabled(inAutostart);
}

void TForm3::startMainProgram(Operation operation)
{
    // MainProgramRun takes one run at a time and asserts this in start().
    if (m_run->isRunning())
        return;
    const QString program = programPath();
    // Checked up front so that a missing program gives a plain message instead of a system error
    // code.
    if (!QFileInfo::exists(program)) {
        m_messenger.inform(tr(NotFoundText));
        return;
    }
    const QString &option = m_options.isRoot ? MachineSwitches[operation] : UserSwitches[operation];
    // A failing registration reports on standard error, which this window shows, instead of
    // opening a box of its own that would hold up the wait.
    QProcessEnvironment environment = m_options.environment;
    environment.insert(u"PARCELWICK_HEADLESS"_s, u"1"_s);

    // The operation and the button states must be set before start(). If the program cannot be
    // started, done() may fire inside that call; reportRun() would then name the wrong operation,
    // and buttons disabled afterwards would stay so.
    m_operation = operation;
    Button1->setEnabled(false);
    Button2->setEnabled(false);
    m_run->start(program, {option}, environment, m_options.timeout);
}

void TForm3::reportRun(Operation operation, const RunOutcome &outcome)
{
    // Enabled first because every path below ends in a message and two of them return early.
    Button1->setEnabled(true);
    Button2->setEnabled(true);

    using Kind = RunOutcome::Kind;
    // Here the program never ran, so there is no exit code or error output to show, just the
    // system's reason.
    if (outcome.kind == Kind::FailedToStart) {
        m_messenger.reportError(
            u"System Error.  Code: %1.\n%2"_s.arg(outcome.systemErrorCode).arg(outcome.systemErrorText));
        return;
    }
    // Both conditions are needed: exitCode has a meaning only for Finished, and a non-zero one is
    // a failure.
    if (outcome.kind == Kind::Finished && outcome.exitCode == 0) {
        m_messenger.inform(tr(operation == RegisterOperation ? RegisteredText : UnregisteredText));
        return;
    }

    QString text = operation == RegisterOperation ? tr("Rejestracja Parcelwick w systemie nie powiodła się.")
                                                  : tr("Wyrejestrowanie Parcelwick z systemu nie powiodło się.");
    switch (outcome.kind) {
    case Kind::Finished:
        text += u' ' + tr("Kod wyjścia programu: %1.").arg(outcome.exitCode);
        break;
    case Kind::Crashed:
        text += u' ' + tr("Program zakończył się awaryjnie.");
        break;
    case Kind::TimedOut:
        // Dividing as double keeps fractions: 1500 ms is shown as 1.5, 30000 ms as 30.
        text += u' ' + tr("Program nie zakończył pracy w ciągu %1 s i został zatrzymany.")
                           .arg(static_cast<double>(m_options.timeout.count()) / 1000.0);
        break;
    // Already handled above; listed so that the switch names each kind.
    case Kind::FailedToStart:
        break;
    }
    // Whatever the program wrote to standard error follows after a blank line, for all three kinds
    // of failure that get here.
    if (!outcome.errorOutput.isEmpty())
        text += u"\n\n"_s + outcome.errorOutput;
    m_messenger.reportError(text);
}

// A close request during a run is dropped, not postponed: the window stays open after the run and
// has to be closed again.
void TForm3::closeEvent(QCloseEvent *event)
{
    // A registration run is not cut off half-way; it ends within the time-out.
    if (m_run->isRunning())
        event->ignore();
    else
        event->accept();
}
