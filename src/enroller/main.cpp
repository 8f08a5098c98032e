#include "enroller/Messenger.h"
#include "enroller/RegUnreg.h"
#include "enroller/Theme.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parcelwick-enroller"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PARCELWICK_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("parcelwick-enroller"));
    Theme::apply();

    MessageBoxMessenger messenger;
    TForm3 window(EnrollerOptions::fromSystem(), messenger);
    messenger.setParent(&window);
    QApplication::setWindowIcon(window.ImageList1[Theme::Register]);
    window.show();
    return QApplication::exec();
}
