#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The window tests need a QApplication, so this main stands in for the shared one (the linker
// takes the first main and never pulls the support library's). Nothing here may touch the
// user's own configuration: XDG folders point into a temporary folder for the whole run.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
