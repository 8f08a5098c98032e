#include "enroller/Messenger.h"
#include "enroller/RegUnreg.h"
#include "enroller/Theme.h"
#include "translations/Translator.h"

#include <QApplication>

#include <cstdio>

using namespace parcelwick::enroller;
using namespace parcelwick::translations;

int main(int argc, char **argv)
{
    // Without a display Qt would abort with a message about its platform plugin.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("parcelwick-enroller needs a desktop. Without one, run \"parcelwick /regserverperuser\" "
                   "and enable the parcelwick.service user unit instead.\n",
                   stderr);
        return 1;
    }
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parcelwick-enroller"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PARCELWICK_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("parcelwick-enroller"));
    installTranslation(processLanguage());
    Theme::apply();

    MessageBoxMessenger messenger;
    TForm3 window(EnrollerOptions::fromSystem(), messenger);
    messenger.setParent(&window);
    QApplication::setWindowIcon(window.ImageList1[Theme::Register]);
    window.show();
    return QApplication::exec();
}
