/*
 * Starts the program in steps that each may end it with an exit status of their own: first --help
 * and --version, then the check for a desktop, then arguments that are left over once Qt has taken
 * its options. Only then are names, translation and theme set, the window built and the event loop
 * entered. Without a desktop an unknown argument therefore gives NoDesktop, not Usage.
 */
#include "clienttext/TerminalText.h"
#include "enroller/ExitStatus.h"
#include "enroller/Messenger.h"
#include "enroller/RegUnreg.h"
#include "enroller/Theme.h"
#include "translations/Translator.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <string>

#include "ParcelwickVersion.h"

using namespace parcelwick::enroller;
using namespace parcelwick::translations;

namespace {
constexpr char Usage[] = R"(Usage: parcelwick-enroller [--help | --version]

A small window that registers Parcelwick with D-Bus, so that the bus starts it when a program
calls it, and adds Parcelwick to the desktop's autostart. "Zarejestruj" and "Wyrejestruj" run
the parcelwick beside this program with /regserverperuser and /unregserverperuser (as root:
/regserver and /unregserver, for every user); "Dodaj do autostartu" and "Usuń z autostartu"
write and delete $XDG_CONFIG_HOME/autostart/Parcelwick.desktop (default ~/.config/autostart).

It needs a desktop. Without one, run "parcelwick /regserverperuser" and enable the
parcelwick.service user unit instead.

  -h, --help     show this text
  --version      show the version

See parcelwick-enroller(1) and parcelwick(1).
)";

// --help and --version are answered before Qt starts, so they work without a desktop.
bool answered(int argc, char **argv, int &exitCode)
{
    // The first known option decides and others are passed over: "--foo --help" prints the usage,
    // and "--version --help" the version. Unknown arguments are left to main().
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(Usage, stdout);
            exitCode = static_cast<int>(ExitStatus::Ok);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs(parcelwick::clienttext::versionLine("parcelwick-enroller").c_str(), stdout);
            exitCode = static_cast<int>(ExitStatus::Ok);
            return true;
        }
    }
    return false;
}
} // namespace

int main(int argc, char **argv)
{
    // exitCode is written only when answered() returns true.
    if (int exitCode = 0; answered(argc, argv, exitCode))
        return exitCode;
    // Without a display Qt would abort with a message about its platform plugin.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Reached when all three variables are unset or empty. QT_QPA_PLATFORM=offscreen alone is
        // enough to go on.
        std::fputs("parcelwick-enroller needs a desktop. Without one, run \"parcelwick /regserverperuser\" "
                   "and enable the parcelwick.service user unit instead.\n",
                   stderr);
        return static_cast<int>(ExitStatus::NoDesktop);
    }
    // Removes the options it knows from argc and argv, which is why the leftover check has to
    // follow it.
    QApplication application(argc, argv);
    // What Qt did not take as its own option (-style, -platform...) is none of ours either.
    if (const QStringList left = QCoreApplication::arguments().mid(1); !left.isEmpty()) {
        // Names just the first leftover: for "foo bar" the message speaks of 'foo'.
        const std::string lines = parcelwick::clienttext::usageErrorLines(
            "parcelwick-enroller", "unknown argument '" + left.first().toStdString() + "'");
        std::fputs(lines.c_str(), stderr);
        return static_cast<int>(ExitStatus::Usage);
    }
    QCoreApplication::setApplicationName(QStringLiteral("parcelwick-enroller"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PARCELWICK_VERSION_FULL));
    QGuiApplication::setDesktopFileName(QStringLiteral("parcelwick-enroller"));
    // Comes before the window is made, since texts looked up while it is built need the
    // translation in place.
    installTranslation(processLanguage());
    Theme::apply();

    // Declared before the window, which keeps a reference to it: locals are destroyed in reverse
    // order, so the messenger outlives the window.
    MessageBoxMessenger messenger;
    TForm3 window(EnrollerOptions::fromSystem(), messenger);
    // The window needs the messenger in its constructor, so the messenger can be given its window
    // only afterwards.
    messenger.setParent(&window);
    QApplication::setWindowIcon(window.ImageList1[Theme::Register]);
    window.show();
    return QApplication::exec();
}
